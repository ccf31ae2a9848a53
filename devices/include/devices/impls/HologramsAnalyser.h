#pragma once

// The analyser of the hologram sets recorded over one full turn of the illumination arm, shared
// by the operation and calibration states. One per microscope, created by the device-thread
// object; its public operations are called on the device thread.
// Skeleton: it keeps what it is given (dimensions, wave number, band-pass supplier, camera pixel
// size); the analysis itself comes with the operation states that read it.

#include <definitions/BandPass1024.h>
#include <definitions/algorithm/ReconstructionData.h>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

namespace zv::devices {

class HologramsAnalyser
{
public:
    using Dimensions = std::array<std::size_t, 2>;
    using BandPassSupplier = std::function<zv::BandPass1024()>;

    HologramsAnalyser(const Dimensions& hologramDimensions, const Dimensions& secondDimensions, float waveNumber,
                      BandPassSupplier bandPassSupplier);
    virtual ~HologramsAnalyser();

    HologramsAnalyser(const HologramsAnalyser&) = delete;
    HologramsAnalyser& operator=(const HologramsAnalyser&) = delete;

    /// Marks the last analysis as invalid, so that the next state records a new set.
    void invalidateData();
    void setPixelSize(const ReconstructionData::CameraPixelSize& pixelSize);

    const Dimensions& hologramDimensions() const { return m_hologramDimensions; }
    const Dimensions& secondDimensions() const { return m_secondDimensions; }
    float waveNumber() const { return m_waveNumber; }
    /// Unset until the first calibration helper gives it.
    const std::optional<ReconstructionData::CameraPixelSize>& pixelSize() const { return m_pixelSize; }
    bool hasValidData() const { return m_dataValid; }

private:
    Dimensions m_hologramDimensions;
    Dimensions m_secondDimensions;
    float m_waveNumber;
    BandPassSupplier m_bandPassSupplier;
    std::optional<ReconstructionData::CameraPixelSize> m_pixelSize;
    bool m_dataValid = false;
};

} // namespace zv::devices
