#pragma once

// For every voxel of a host float volume, the pair (value, norm of its spatial gradient): finite
// differences scaled by the voxel spacing, central inside, one-sided on the faces; an axis of
// extent 1 has no neighbour and contributes 0. Single precision.
//
// apply(out, in, extents, resolution): extents outermost first, in and out hold their product
// of elements; resolution holds the spacing of each axis in the same order. A zero spacing
// ("Resolution equals to 0.", checked first) or a resolution of other than three values
// ("Dimension and resolution vectors don't match.") is logged and thrown as zv::LogicError
// before the input is read.

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <array>
#include <vector>

class ProcGradientNorm : public Proc<float2, float, std::array<int, 3>, std::vector<double>>
{
    void applyImpl(float2* out, const float* in, const std::array<int, 3>& extents,
                   const std::vector<double>& resolution) const override;
};
