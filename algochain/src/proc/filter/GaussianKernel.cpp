/*
 * Fills an array with a Gaussian over one, two or three axes, on the host or the device as the tag
 * says. One axis is written straight into the output. For more axes, a profile per axis goes into
 * a temporary, and each output sample is the product of one entry from each profile. The Gaussian
 * is thus evaluated once per axis sample: a 100 x 100 x 100 kernel takes 300 evaluations, not a
 * million.
 */
#include "algochain/proc/filter/GaussianKernel.h"

#include "algochain/proc/cuda/ArrayAlgebra.h"
#include "algochain/proc/cuda/DeviceAllocator.h"
#include "algochain/proc/cuda/Reductions.h"

#include <thrust/execution_policy.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

#include <vector>

namespace zv::proc {

namespace {

/// The profile of one axis of n samples into p, on the side the tag names.
void buildProfile(float* p, std::size_t n, float sigma, bool normalise, bool onDevice)
{
    // With no samples the sum below would have nothing to add up, and its reciprocal no meaning.
    if (n == 0)
        return;
    // The middle sample: a symmetric profile for odd n, the sample past the middle for even n.
    const Gaussian1DFunctor profile{1.0f, sigma, static_cast<float>(n / 2)};
    if (onDevice) {
        thrust::transform(thrust::device, thrust::counting_iterator<float>(0.0f),
                          thrust::counting_iterator<float>(0.0f) + n, p, profile);
    } else {
        float x = 0.0f;
        for (std::size_t i = 0; i < n; ++i, x += 1.0f)
            p[i] = profile(x);
    }
    // Scaling each axis to sum 1 is enough for the whole kernel: the sum of the products is the
    // product of the sums, so no pass over the full output is needed.
    if (normalise) {
        const zv::memory::Tag side = onDevice ? zv::memory::device : zv::memory::host;
        float sum = 0;
        zv::proc::cuda::Sum<float>(sum, p, n, side);
        const float factor = 1.0f / sum;
        zv::proc::cuda::ScalarMultiply<float>(p, p, factor, n, side);
    }
}

// Borrows the profiles by raw pointer: their owners must outlive every evaluation, and must not be
// resized once the pointers are taken.
template <int N>
struct ProfileProduct
{
    std::array<const float*, N> profiles;
    std::array<std::size_t, N> dims;

    ZV_GPU_FN float operator()(std::size_t i) const
    {
        if constexpr (N == 2) {
            return profiles[0][MeshCoordProj<2, 0>{dims}(i)] * profiles[1][MeshCoordProj<2, 1>{dims}(i)];
        } else {
            return (profiles[0][MeshCoordProj<3, 0>{dims}(i)] * profiles[1][MeshCoordProj<3, 1>{dims}(i)])
                   * profiles[2][MeshCoordProj<3, 2>{dims}(i)];
        }
    }
};

} // namespace

template <int N>
void GaussianKernel<N>::applyImpl(float* out, const std::array<std::size_t, N>* dims,
                                  const std::array<float, N>& sigmas, const bool& normalise,
                                  const zv::memory_tag& tag) const
{
    // Every tag but host takes the device path, so out must then be writable from the device.
    const bool onDevice = tag != zv::memory_tag::host;
    if constexpr (N == 1) {
        buildProfile(out, (*dims)[0], sigmas[0], normalise, onDevice);
    } else {
        std::size_t total = 1;
        for (std::size_t extent : *dims)
            total *= extent;
        // Only the chosen side's vectors are filled; they live until the product has been written.
        std::array<zv::proc::cuda::DeviceVector<float>, N> deviceProfiles;
        std::array<std::vector<float>, N> hostProfiles;
        ProfileProduct<N> product{{}, *dims};
        // Every temporary is allocated before out is written.
        for (int k = 0; k < N; ++k) {
            float* profile = nullptr;
            if (onDevice) {
                deviceProfiles[k].resize((*dims)[k]);
                profile = thrust::raw_pointer_cast(deviceProfiles[k].data());
            } else {
                hostProfiles[k].resize((*dims)[k]);
                profile = hostProfiles[k].data();
            }
            buildProfile(profile, (*dims)[k], sigmas[k], normalise, onDevice);
            product.profiles[k] = profile;
        }
        // One empty axis makes the whole kernel empty, whatever the other extents.
        if (total == 0)
            return;
        if (onDevice) {
            thrust::transform(thrust::device, thrust::counting_iterator<std::size_t>(0),
                              thrust::counting_iterator<std::size_t>(total), out, product);
        } else {
            for (std::size_t i = 0; i < total; ++i)
                out[i] = product(i);
        }
    }
}

// The member templates are defined in this source file, so other sources can link only against the
// dimensions instantiated here.
template class GaussianKernel<1>;
template class GaussianKernel<2>;
template class GaussianKernel<3>;

} // namespace zv::proc
