#pragma once

// The alpha map of one stain over index-gradient pairs (x refractive index, y gradient norm):
// per element the product of the two ramps of the stain's region (hardness 1 a box over the
// closed range, 0 a triangle peaking in its middle) times alpha, as a byte (255.9 scale,
// saturated at 255). A hidden stain gives zeros. Host memory, caller's thread; no state.

#include <algochain/Stainwise.h>
#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <cstddef>

class ProcStainToAlpha : public Proc<unsigned char, float2, Stainwise, std::size_t>
{
    /// out and in: count elements.
    void applyImpl(unsigned char* out, const float2* in, const Stainwise& stain,
                   const std::size_t& count) const override;

    /// In [0, 1]: 0 outside [low, high], ramps of width (high - low) / 2 * (1 - hardness) at both
    /// ends, 1 between them.
    double computeLinearStrength(const float& value, const double& low, const double& high,
                                 const double& hardness) const;
};
