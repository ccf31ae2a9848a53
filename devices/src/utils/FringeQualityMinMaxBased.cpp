#include "devices/utils/FringeQualityMinMaxBased.h"

#include "utils/FringeQualityCuda.h"

#include <cuda/Cuda.h>
#include <logging/Logger.h>

namespace zv {

FringeQualityMinMaxBased::FringeQualityMinMaxBased(int rows, int columns, int tilesPerSide)
    : FringeQualityEstimator(rows, columns, tilesPerSide)
{
}

int FringeQualityMinMaxBased::compute(const unsigned char* hologram, Result& result) const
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
        status = FringeQualityCuda_minMax(m_hologram, m_rows, m_columns, m_tilesPerSide, &result.quality,
                                          &result.qualitySpread);
        if (status != 0)
            logger::getLogger("Devices")->error("{}:{} Could not execute min/max-based fringe contrast evaluation",
                                                "FringeQuality", __LINE__);
    });
    return status;
}

} // namespace zv
