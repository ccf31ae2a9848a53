#include "devices/impls/HologramsAnalyser.h"

#include <utility>

namespace zv::devices {

HologramsAnalyser::HologramsAnalyser(const Dimensions& hologramDimensions, const Dimensions& secondDimensions,
                                     float waveNumber, BandPassSupplier bandPassSupplier)
    : m_hologramDimensions(hologramDimensions), m_secondDimensions(secondDimensions), m_waveNumber(waveNumber),
      m_bandPassSupplier(std::move(bandPassSupplier))
{
    invalidateData();
}

HologramsAnalyser::~HologramsAnalyser() = default;

void HologramsAnalyser::invalidateData()
{
    m_dataValid = false;
}

void HologramsAnalyser::setPixelSize(const ReconstructionData::CameraPixelSize& pixelSize)
{
    m_pixelSize = pixelSize;
}

} // namespace zv::devices
