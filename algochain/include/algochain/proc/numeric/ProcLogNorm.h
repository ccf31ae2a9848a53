#pragma once

// The natural logarithm of n device floats clamped to [lowerBound, upperBound] first, so that
// the result is finite: below the range gives ln lowerBound, above it and NaN ln upperBound.
// Fixed at construction to one element count; the bounds must satisfy 0 < lowerBound <
// upperBound ("Logarithm of negative number is undefined.", "condition lower bound < upper
// bound not fulfilled.", logged and thrown as zv::LogicError; a NaN bound passes).
//
// apply(out, in): n floats each, device memory; out may be in.

#include <algochain/proc/Proc.h>

#include <cuda/GpuDefs.h>

#include <cmath>

namespace zv::proc::cuda {

/// ln of x clamped to [lowerBound, upperBound]; NaN takes the upper bound.
struct BoundedLogarithm
{
    float lowerBound;
    float upperBound;

    ZV_GPU_FN float operator()(float x) const
    {
        const float v = lowerBound > x ? lowerBound : (upperBound > x ? x : upperBound);
        return std::log(v);
    }
};

} // namespace zv::proc::cuda

class ProcLogNorm : public Proc<float, float>
{
public:
    ProcLogNorm(int n, float lowerBound, float upperBound);

private:
    void applyImpl(float* out, const float* in) const override;

    int n;
    float lowerBound;
    float upperBound;
};
