/*
 * Copies the geometry of a call into a cuda::SphericalMask functor and applies it to each element
 * by its linear index, through Thrust on the device or a plain loop on the host, so that both
 * paths share one rule per element.
 */
#include "algochain/proc/filter/SphericalMask.h"

#include <thrust/execution_policy.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

namespace zv::proc {

template <class T, class C, int N>
void SphericalMask<T, C, N>::applyImpl(T* out, const T* in, const std::array<std::size_t, N>& dims,
                                       const std::array<float, N>& spacing, const std::array<C, N>& centre,
                                       const float& radius, const zv::memory_tag& tag) const
{
    cuda::SphericalMask<T, N> mask{};
    std::size_t n = 1;
    for (int k = 0; k < N; ++k) {
        mask.centre[k] = static_cast<float>(centre[k]);
        mask.dims[k] = dims[k];
        // Halved after the cast, so odd extents keep their fraction: 5 samples give 2.5, not 2.
        mask.halfExtents[k] = static_cast<float>(dims[k]) * 0.5f;
        mask.spacing[k] = spacing[k];
        n *= dims[k];
    }
    mask.radiusSquared = radius * radius;
    // One zero extent makes the product zero; nothing is then read or written.
    if (n == 0)
        return;
    if (tag != zv::memory_tag::host) {
        thrust::transform(thrust::device, thrust::counting_iterator<std::size_t>(0),
                          thrust::counting_iterator<std::size_t>(n), in, out, mask);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        out[i] = mask(i, in[i]);
}

template class SphericalMask<float2, int, 1>;
template class SphericalMask<float2, int, 2>;
template class SphericalMask<float2, float, 2>;

} // namespace zv::proc
