#pragma once

// The two roads of every element-wise operation of the library: a plain loop on the calling
// thread over host memory, or one Thrust transform over device memory, finished on return.
// The element rule is the same functor on both.

#include <thrust/execution_policy.h>
#include <thrust/transform.h>

#include <cstddef>

namespace zv::proc::cuda::detail {

template <class Out, class In, class F>
void transform(Out* out, const In* in, std::size_t n, bool onDevice, const F& f)
{
    if (n == 0)
        return;
    if (onDevice) {
        thrust::transform(thrust::device, in, in + n, out, f);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = f(in[i]);
}

template <class Out, class A, class B, class F>
void transform(Out* out, const A* a, const B* b, std::size_t n, bool onDevice, const F& f)
{
    if (n == 0)
        return;
    if (onDevice) {
        thrust::transform(thrust::device, a, a + n, b, out, f);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = f(a[i], b[i]);
}

} // namespace zv::proc::cuda::detail
