#pragma once

// The convergence count of the regularisation: how many samples still change between two
// iterates by more than a threshold. apply(count, a, b, n): a and b hold n samples (device);
// count (host) receives the number of indices i < n with |a[i] - b[i]| > |threshold|, the
// modulus being the overflow-safe one (a complex threshold acts through its modulus).

#include <algochain/proc/Proc.h>

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

template <class T>
struct IsDistanceGreaterThan;

template <>
struct IsDistanceGreaterThan<float2>
{
    float2 threshold;

    ZV_GPU_FN bool operator()(const float2& a, const float2& b) const
    {
        return cuCabsf(cuCsubf(a, b)) > cuCabsf(threshold);
    }
};

template <class T>
class ProcCountUnconvergedPixels : public Proc<int, T, const T*, int>
{
public:
    explicit ProcCountUnconvergedPixels(T threshold);

private:
    void applyImpl(int* count, const T* a, const T* const& b, const int& n) const override;

    T m_threshold;
};

extern template class ProcCountUnconvergedPixels<float2>;
