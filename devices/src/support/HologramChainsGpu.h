#pragma once

// The analyser's chains over the algorithm library on the GPU layer: the upload, the TM1 tilt and
// the polar chains always, the calibration-data chain once a camera pixel size is known.

#include "devices/support/HologramsAnalyser.h"

#include <algochain/procchain/ProcChainHoloToGPU.h>
#include <algochain/procchain/ProcChainHologramToCalibData.h>
#include <algochain/procchain/ProcChainImageToPolar.h>
#include <algochain/procchain/ProcChainImageToTM1.h>

#include <memory>

namespace zv::devices {

class HologramChainsGpu : public HologramsAnalyser::Chains
{
public:
    HologramChainsGpu(const HologramsAnalyser::Dimensions& hologramDimensions,
                      const HologramsAnalyser::Dimensions& secondDimensions, float waveNumber);
    ~HologramChainsGpu() override;

    void rewind() override;
    float* upload(const unsigned char* hologram) override;
    std::array<float, 3> tm1(const float* image) override;
    std::tuple<int, int, int, float*> polar(float* image, const std::array<double, 3>& bandPass) override;
    bool hasCalibData() const override;
    algochain::parameters::ResultProcChainHologramToCalibData calibData(const float* image,
                                                                        bool opdCorrection) override;
    void buildCalibData(const ReconstructionData::CameraPixelSize& pixelSize) override;

private:
    HologramsAnalyser::Dimensions m_dimensions;
    float m_waveNumber;
    algochain::ProcChainHoloToGPU m_upload;
    algochain::ProcChainImageToTM1 m_tm1;
    algochain::ProcChainImageToPolar m_polar;
    std::unique_ptr<algochain::ProcChainHologramToCalibData> m_calibData;
};

} // namespace zv::devices
