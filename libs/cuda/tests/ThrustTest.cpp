#include "GpuTestSupport.h"

#include <cuda/Complex.h>

#include <thrust/device_ptr.h>
#include <thrust/device_vector.h>
#include <thrust/execution_policy.h>
#include <thrust/extrema.h>
#include <thrust/reduce.h>
#include <thrust/sequence.h>
#include <thrust/transform.h>

#include <vector>

namespace zv::test {
namespace {

using ThrustTest = GpuTest;

struct Modulus
{
    ZV_GPU_FN float operator()(const cuComplex& c) const { return cuCabsf(c); }
};

TEST_F(ThrustTest, DeviceAlgorithmsRunOnHostThreadsOverRuntimeBuffers)
{
#ifndef ZV_OPENMP_SERIAL
    static_assert(THRUST_DEVICE_SYSTEM == THRUST_DEVICE_SYSTEM_OMP);
#endif
    thrust::device_vector<float> v(1000);
    thrust::sequence(v.begin(), v.end());
    EXPECT_EQ(thrust::reduce(v.begin(), v.end(), 0.0f), 499500.0f);
    EXPECT_EQ(thrust::max_element(v.begin(), v.end()) - v.begin(), 999);

    // Buffers of the runtime work as device memory for Thrust.
    cuComplex* dev = nullptr;
    ASSERT_EQ(cudaMalloc(&dev, 4 * sizeof(cuComplex)), cudaSuccess);
    const std::vector<cuComplex> host{{3, 4}, {0, 1}, {-6, 8}, {0, 0}};
    cudaMemcpy(dev, host.data(), 4 * sizeof(cuComplex), cudaMemcpyHostToDevice);
    thrust::device_vector<float> moduli(4);
    thrust::device_ptr<cuComplex> begin(dev);
    thrust::transform(thrust::device, begin, begin + 4, moduli.begin(), Modulus{});
    std::vector<float> back(4);
    thrust::copy(moduli.begin(), moduli.end(), back.begin());
    EXPECT_EQ(back, (std::vector<float>{5, 1, 10, 0}));
    cudaFree(dev);
}

} // namespace
} // namespace zv::test
