#include "devices/utils/FringeQualityEstimator.h"

#include "devices/utils/FringeQualityFourierBased.h"
#include "devices/utils/FringeQualityHistogramBased.h"
#include "devices/utils/FringeQualityMinMaxBased.h"
#include "utils/FringeQualityCuda.h"

#include <logging/Logger.h>

#include <limits>

namespace zv {

FringeQualityEstimator::FringeQualityEstimator(int rows, int columns, int tilesPerSide)
    : m_rows(rows), m_columns(columns), m_tilesPerSide(tilesPerSide)
{
    // A failed plan is logged there; the first run fails in the FFT check.
    FringeQualityCuda_init(m_rows, m_columns, m_tilesPerSide, &m_hologram, &m_image, &m_spectrum, &m_maskedSpectrum,
                           &m_plan);
}

FringeQualityEstimator::~FringeQualityEstimator()
{
    FringeQualityCuda_release(m_hologram, m_image, m_spectrum, m_maskedSpectrum, m_plan);
}

FringeQualityEstimator::Result FringeQualityEstimator::run(const unsigned char* hologram) const
{
    Result result;
    const int status = compute(hologram, result);
    if (status != 0) {
        // A reading of 0 would look like a real, poor quality; NaN is never taken for the best.
        logger::getLogger("Devices")->error("{}:{} Fringe quality estimation failed with status {}", "FringeQuality",
                                            __LINE__, status);
        result.quality = std::numeric_limits<double>::quiet_NaN();
        result.intensity = std::numeric_limits<double>::quiet_NaN();
    }
    return result;
}

int FringeQualityEstimator::compute(const unsigned char* hologram, Result& result) const
{
    int carrierI = 0;
    int carrierJ = 0;
    const int status = FringeQualityCuda_detectCarrier(hologram, m_rows, m_columns, m_tilesPerSide, m_hologram, m_image,
                                                       m_spectrum, m_maskedSpectrum, m_plan, &carrierI, &carrierJ);
    if (status != 0) {
        logger::getLogger("Devices")->error("{}:{} Could not execute the carrier wave detection.", "FringeQuality",
                                            __LINE__);
        return status;
    }
    result.carrierI = carrierI;
    result.carrierJ = carrierJ;
    return 0;
}

std::unique_ptr<FringeQualityEstimator> createFringeQualityEstimator(fringeQualityEstimator_t method, int rows,
                                                                     int columns, int tilesPerSide)
{
    switch (method) {
    case FOURIER:
        return std::make_unique<FringeQualityFourierBased>(rows, columns, tilesPerSide);
    case MINMAX:
        return std::make_unique<FringeQualityMinMaxBased>(rows, columns, tilesPerSide);
    case HISTOGRAM:
        return std::make_unique<FringeQualityHistogramBased>(rows, columns, tilesPerSide);
    }
    return nullptr;
}

} // namespace zv
