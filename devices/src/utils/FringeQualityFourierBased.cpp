/*
 * Rates the fringes from tile spectra: the base step uploads the hologram and leaves its complex
 * image in m_image, which the Fourier step then cuts into tiles and transforms with the batched
 * plan.
 */
#include "devices/utils/FringeQualityFourierBased.h"

#include "utils/FringeQualityCuda.h"

#include <cuda/Cuda.h>
#include <logging/Logger.h>

namespace zv {

FringeQualityFourierBased::FringeQualityFourierBased(int rows, int columns, int tilesPerSide)
    : FringeQualityEstimator(rows, columns, tilesPerSide)
{
    FringeQualityCuda_initFourier(m_rows, m_columns, m_tilesPerSide, &m_tiled, &m_batchedPlan);
}

FringeQualityFourierBased::~FringeQualityFourierBased()
{
    // The base destructor runs after this one and frees the shared buffers.
    FringeQualityCuda_releaseFourier(m_tiled, m_batchedPlan);
}

int FringeQualityFourierBased::compute(const unsigned char* hologram, Result& result) const
{
    int status = 0;
    // A return inside the lambda leaves only the lambda, so the outcome travels through status,
    // captured by reference.
    Cuda::executeCode([&] {
        status = FringeQualityEstimator::compute(hologram, result);
        if (status != 0)
            return;
        status = FringeQualityCuda_fourier(m_rows, m_columns, m_tilesPerSide, m_image, m_spectrum, m_tiled,
                                           m_maskedSpectrum, m_batchedPlan, &result.intensity, &result.intensitySpread,
                                           &result.quality, &result.qualitySpread);
        if (status != 0)
            logger::getLogger("Devices")->error("{}:{} Could not execute Fourier-based fringe constrast evaluation",
                                                "FringeQuality", __LINE__);
    });
    return status;
}

} // namespace zv
