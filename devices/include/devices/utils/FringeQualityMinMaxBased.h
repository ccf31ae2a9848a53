#pragma once

// Fringe quality as the Michelson contrast (max - min) / (max + min) of each tile; a black tile
// gives NaN. Spreads are absolute, with the population divisor.

#include <devices/utils/FringeQualityEstimator.h>

namespace zv {

class FringeQualityMinMaxBased : public FringeQualityEstimator
{
public:
    FringeQualityMinMaxBased(int rows, int columns, int tilesPerSide);

    int compute(const unsigned char* hologram, Result& result) const override;
};

} // namespace zv
