#pragma once

// Fringe quality from the tile spectra: per tile, the magnitude around the carrier peak over the
// magnitude of the zero-frequency disk. Spreads are relative, with the sample divisor.

#include <devices/utils/FringeQualityEstimator.h>

namespace zv {

class FringeQualityFourierBased : public FringeQualityEstimator
{
public:
    FringeQualityFourierBased(int rows, int columns, int tilesPerSide);
    ~FringeQualityFourierBased() override;

    int compute(const unsigned char* hologram, Result& result) const override;

private:
    float2* m_tiled = nullptr;
    cufftHandle m_batchedPlan = 0;
};

} // namespace zv
