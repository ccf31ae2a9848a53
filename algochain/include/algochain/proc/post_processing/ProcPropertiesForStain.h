#pragma once

// What one stain selects in index-gradient pairs (x refractive index, y gradient norm): the
// elements inside both closed ranges of its region (a NaN never is), their count and their mean
// index and gradient norm. Hardness, alpha and visibility play no part. Writes meanIndex,
// meanGradNorm and voxelCount only; stainId and volume are the caller's. Host memory, caller's
// thread; no state.

#include <algochain/StainProperties.h>
#include <algochain/Stainwise.h>
#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <cstddef>

namespace zv::algochain {

class ProcPropertiesForStain : public Proc<StainProperties, float2, Stainwise, std::size_t>
{
    /// in: count elements; fewer than 2^31 of them may be selected.
    void applyImpl(StainProperties* out, const float2* in, const Stainwise& stain,
                   const std::size_t& count) const override;
};

} // namespace zv::algochain
