/*
 * Forwards the analyser's operations to the GPU processing chains. The upload, tilt and polar
 * chains are built with the object, while the calibration-data chain comes with buildCalibData()
 * and is replaced when that is called again. That chain is made, used and destroyed after
 * selectDevice(), because CUDA keeps the current device per host thread.
 */
#include "HologramChainsGpu.h"

#include <cuda/Cuda.h>
#include <cuda/Runtime.h>

namespace zv::devices {

namespace {

// The calibration-data chain runs on the device current on the calling thread; a thread
// without a usable device goes on with the host path.
void selectDevice()
{
    // Reading the last error also clears it, so a later CUDA check does not see this failure.
    if (cudaSetDevice(Cuda::device()) != cudaSuccess)
        cudaGetLastError();
}

// Side-band filter width of the calibration figures, in frequency steps.
constexpr int calibFilterRadius = 8;

} // namespace

HologramChainsGpu::HologramChainsGpu(const HologramsAnalyser::Dimensions& hologramDimensions,
                                     const HologramsAnalyser::Dimensions& secondDimensions, float waveNumber)
    : m_dimensions(hologramDimensions), m_waveNumber(waveNumber), m_upload(hologramDimensions),
      m_tm1(hologramDimensions), m_polar(hologramDimensions, secondDimensions)
{
}

HologramChainsGpu::~HologramChainsGpu()
{
    selectDevice();
    // Destroyed here rather than with the other members, right after the device is selected.
    m_calibData.reset();
}

void HologramChainsGpu::rewind()
{
    m_upload.reset();
}

float* HologramChainsGpu::upload(const unsigned char* hologram)
{
    return m_upload(hologram);
}

std::array<float, 3> HologramChainsGpu::tm1(const float* image)
{
    return m_tm1(image);
}

std::tuple<int, int, int, float*> HologramChainsGpu::polar(float* image, const std::array<double, 3>& bandPass)
{
    return m_polar(image, bandPass);
}

bool HologramChainsGpu::hasCalibData() const
{
    return m_calibData != nullptr;
}

algochain::parameters::ResultProcChainHologramToCalibData HologramChainsGpu::calibData(const float* image,
                                                                                       bool opdCorrection)
{
    // buildCalibData() must have run; the caller asks hasCalibData() first.
    selectDevice();
    return (*m_calibData)(image, opdCorrection);
}

void HologramChainsGpu::buildCalibData(const ReconstructionData::CameraPixelSize& pixelSize)
{
    selectDevice();
    // Frees the old chain first, so two are not held at once. If construction then throws,
    // hasCalibData() gives false.
    m_calibData.reset();
    m_calibData = std::make_unique<algochain::ProcChainHologramToCalibData>(m_dimensions, pixelSize, m_waveNumber,
                                                                            false, calibFilterRadius);
}

} // namespace zv::devices
