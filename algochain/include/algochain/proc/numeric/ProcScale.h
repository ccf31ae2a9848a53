#pragma once

// Linear rescaling of n device floats from [inMin, inMax] onto [outMin, outMax], each value
// clamped to the input range first. inMin = inMax takes the input range from the data of each
// call, NaN values ignored (the step itself keeps its values). The last multiply and add are one fused operation,
// as on the device. A zero-width input range gives NaN. Fixed at construction to one element
// count.
//
// apply(out, in): n floats each, device memory; out may be in. With n = 0 nothing is read.

#include <algochain/proc/Proc.h>

#include <cuda/DeviceMath.h>
#include <cuda/GpuDefs.h>

namespace zv::proc::cuda {

template <class T>
struct Scale;

/// (outMax - outMin) * ((v - inMin) / (inMax - inMin)) + outMin, v = x clamped to the input
/// range.
template <>
struct Scale<float>
{
    float outMax;
    float outMin;
    float inMin;
    float inMax;

    ZV_GPU_FN float operator()(float x) const
    {
        const float v = inMin > x ? inMin : (inMax > x ? x : inMax);
        return zv::gpu::fmaf_rn(outMax - outMin, (v - inMin) / (inMax - inMin), outMin);
    }
};

} // namespace zv::proc::cuda

template <class T>
class ProcScale : public Proc<T, T>
{
public:
    ProcScale(int n, T outMin, T outMax, T inMin, T inMax);

private:
    void applyImpl(T* out, const T* in) const override;

    int n;
    T outMin;
    T outMax;
    T inMin;
    T inMax;
};

extern template class ProcScale<float>;
