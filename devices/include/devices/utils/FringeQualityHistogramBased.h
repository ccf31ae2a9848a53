#pragma once

// Fringe quality from the grey-level spread of each tile filtered to its carrier, mirror and
// zero-frequency disks: the 5 % to 95 % range of its histogram over 255. Spreads are absolute,
// with the population divisor.

#include <devices/utils/FringeQualityEstimator.h>

namespace zv {

class FringeQualityHistogramBased : public FringeQualityEstimator
{
public:
    FringeQualityHistogramBased(int rows, int columns, int tilesPerSide);
    ~FringeQualityHistogramBased() override;

    int compute(const unsigned char* hologram, Result& result) const override;

private:
    cufftHandle m_tilePlan = 0;
};

} // namespace zv
