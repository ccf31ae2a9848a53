/*
 * Rates the fringes from the grey-value range of each tile after filtering around the carrier. The
 * base step must succeed first, as it supplies both the uploaded bytes and the carrier position;
 * the mean intensity is a separate pass over the same bytes.
 */
#include "devices/utils/FringeQualityHistogramBased.h"

#include "utils/FringeQualityCuda.h"

#include <algochain/proc/cuda/CudaErrorCheck.h>
#include <cuda/Cuda.h>
#include <logging/Logger.h>

namespace zv {

FringeQualityHistogramBased::FringeQualityHistogramBased(int rows, int columns, int tilesPerSide)
    : FringeQualityEstimator(rows, columns, tilesPerSide)
{
    FringeQualityCuda_initHistogram(m_rows, m_columns, m_tilesPerSide, &m_tilePlan);
}

FringeQualityHistogramBased::~FringeQualityHistogramBased()
{
    // The false keeps a failed destroy from throwing out of the destructor.
    if (m_tilePlan != 0)
        cufftErrCheckFunc(cufftDestroy(m_tilePlan), "FringeQuality", __LINE__, false);
}

int FringeQualityHistogramBased::compute(const unsigned char* hologram, Result& result) const
{
    int status = 0;
    Cuda::executeCode([&] {
        status = FringeQualityEstimator::compute(hologram, result);
        if (status != 0)
            return;
        status = FringeQualityCuda_meanIntensity(m_hologram, m_rows, m_columns, m_tilesPerSide, &result.intensity,
                                                 &result.intensitySpread);
        if (status != 0) {
            logger::getLogger("Devices")->error("{}:{} Could not execute mean intensity calculation", "FringeQuality",
                                                __LINE__);
            return;
        }
        // The range runs from the 5 % to the 95 % point of the histogram, so a few extreme pixels
        // do not set the quality. The carrier goes in as J, then I: along a line first, then
        // across the lines.
        status = FringeQualityCuda_histogram(m_hologram, m_rows, m_columns, m_tilesPerSide, 0.05, 0.95, m_tilePlan,
                                             double(result.carrierJ), double(result.carrierI), &result.quality,
                                             &result.qualitySpread);
        if (status != 0)
            logger::getLogger("Devices")->error("{}:{} Could not execute histogram-based fringe constrast evaluation",
                                                "FringeQuality", __LINE__);
    });
    return status;
}

} // namespace zv
