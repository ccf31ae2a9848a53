#pragma once

// The software autofocus's implementation object: the reconstruction tools (volume generator and
// best-focus finder), the configuration's autofocus values taken once at construction, and the
// outcome of the last analysis (offset in slices and the stage move it asked for).
//
// Threads: created and used on the device thread, as a Qt child of its state.

#include <devices/state/base/BaseFullTurnStateImpl.h>

#include <algochain/IVolumeGenerator.h>
#include <algochain/bestFocusFinder/IBestFocusFinder.h>
#include <algochain/bestFocusFinder/VolumeGeneratorType.h>
#include <definitions/algorithm/AlgorithmSettings.h>

#include <array>
#include <memory>
#include <optional>

namespace zv::devices::state {

class Autofocus2StateImpl : public BaseFullTurnStateImpl
{
    Q_OBJECT
public:
    /// The configuration's autofocus values, copied once from the helper's configuration.
    struct AutofocusConfiguration
    {
        int zOffsetThreshold = 5;
        double armRevPerSec = 0.5;
        double minRIContent = 0.0;
    };

    /// The number of slices the focus search reconstructs, whatever the acquisition asks for.
    static constexpr int SLICES = 192;
    /// Of a turn's holograms, every fourth one is reconstructed.
    static constexpr unsigned char HOLOGRAM_STEP = 4;

    Autofocus2StateImpl(QObject* parent, const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                        HologramsAnalyser& analyser);
    ~Autofocus2StateImpl() override;

    HologramsAnalyser::Level analysisLevel() const override { return HologramsAnalyser::Level::POLAR; }

    /// Builds generator and finder of kind type from settings, with the regularisation switched
    /// off and SLICES slices; takes the threshold, the slice depth and the medium's index.
    void setupTools(const zv::AlgorithmSettings& settings, zv::VolumeGeneratorType type);
    /// Uses these tools instead (either may be empty).
    void setTools(std::unique_ptr<zv::IVolumeGenerator> generator, std::unique_ptr<zv::IBestFocusFinder> finder);
    void resetTools();
    bool hasTools() const { return m_volumeGenerator && m_focusFinder; }

    /// Reconstructs the analyser's holograms with the band pass and returns the best-focus offset
    /// in slices; zv::RuntimeError when the volume holds no finite value (a failed reconstruction).
    int findFocusOffset(const zv::BandPass1024& bandPass);

    /// The stage move, in micrometres, that brings an offset of zSliceOffset slices into focus.
    static double displacementMicrometres(int zSliceOffset, double voxelDepth, double inverseMediumRI);

    const AutofocusConfiguration& autofocusConfiguration() const { return m_autofocusConfiguration; }
    int zSliceOffset() const { return m_zSliceOffset; }
    void setZSliceOffset(int offset) { m_zSliceOffset = offset; }
    int zOffsetThreshold() const { return m_zOffsetThreshold; }
    double inverseMediumRI() const { return m_inverseMediumRI; }
    double voxelDepth() const { return m_voxelDepth; }
    double displacementUm() const { return m_displacementUm; }
    void setDisplacementUm(double displacement) { m_displacementUm = displacement; }

private:
    /// The volume (depth, height, width) the finder was built for; unset when it reads none.
    std::optional<std::array<int, 3>> m_volumeDims;
    std::unique_ptr<zv::IVolumeGenerator> m_volumeGenerator;
    std::unique_ptr<zv::IBestFocusFinder> m_focusFinder;
    AutofocusConfiguration m_autofocusConfiguration;
    int m_zSliceOffset = 0;
    int m_zOffsetThreshold = 5;
    double m_inverseMediumRI = 0.0;
    double m_voxelDepth = 0.0;
    double m_displacementUm = 0.0;
};

} // namespace zv::devices::state
