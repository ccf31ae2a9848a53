#include "algochain/proc/numeric/ProcScale.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"

#include <cuda/GpuDefs.h>
#include <cuda/VectorTypes.h>

#include <thrust/execution_policy.h>
#include <thrust/transform.h>
#include <thrust/transform_reduce.h>

#include <limits>

namespace {

/// A value as the range (x = smallest, y = largest) it spans alone.
struct AsRange
{
    ZV_GPU_FN float2 operator()(float v) const { return float2{v, v}; }
};

/// The range spanning two ranges; NaN values take no part (whatever the order of the tree).
struct JoinRanges
{
    ZV_GPU_FN float2 operator()(const float2& a, const float2& b) const
    {
        return float2{(b.x < a.x || a.x != a.x) ? b.x : a.x, (a.y < b.y || a.y != a.y) ? b.y : a.y};
    }
};

constexpr float INF = std::numeric_limits<float>::infinity();

} // namespace

template <class T>
ProcScale<T>::ProcScale(int n, T outMin, T outMax, T inMin, T inMax)
    : n(n), outMin(outMin), outMax(outMax), inMin(inMin), inMax(inMax)
{
}

template <class T>
void ProcScale<T>::applyImpl(T* out, const T* in) const
{
    if (n <= 0)
        return;
    T a = inMin;
    T b = inMax;
    if (inMin == inMax) {
        // One reduction pass on the device; its result arrives on the host.
        const float2 range = zv::checkThrust(__FILE__, __LINE__, [&] {
            return thrust::transform_reduce(thrust::device, in, in + n, AsRange{}, float2{INF, -INF}, JoinRanges{});
        });
        a = range.x;
        b = range.y;
    }
    const zv::proc::cuda::Scale<T> scale{outMax, outMin, a, b};
    zv::checkThrust(__FILE__, __LINE__, [&] { thrust::transform(thrust::device, in, in + n, out, scale); });
}

template class ProcScale<float>;
