/*
 * Joins separate real and imaginary float arrays into one float2 array on the device. The 1D and
 * 2D overloads both go through a single template, which checks the extents and then runs an
 * elementwise transform.
 */
#include "algochain/procchain/MakeComplexArray.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"

#include <cuda/GpuDefs.h>

#include <thrust/execution_policy.h>
#include <thrust/transform.h>

#include <stdexcept>
#include <string>

namespace {

struct MakeComplexArrayFunctor
{
    ZV_GPU_FN float2 operator()(float re, float im) const { return make_float2(re, im); }
};

template <std::size_t N>
void assemble(const zv::memory::ConstArray<float, N, 1>& real, const zv::memory::ConstArray<float, N, 1>& imaginary,
              zv::memory::Array<float2, N, 1>& output)
{
    // Extents are compared, not just counts: a 2 x 6 and a 3 x 4 array are rejected although both
    // hold 12 elements. The message prints counts, so in that case its numbers are equal.
    if (real.dims() != imaginary.dims() || output.dims() != real.dims())
        throw std::runtime_error("Incompatible dimensions (sizes " + std::to_string(real.count()) + " vs "
                                 + std::to_string(imaginary.count()) + " vs " + std::to_string(output.count()) + ")");
    const std::size_t n = real.count();
    if (n == 0)
        return;
    // The data is walked as one flat run of n elements, so the same call serves both ranks.
    thrust::transform(thrust::device, real.data(), real.data() + n, imaginary.data(), output.data(),
                      MakeComplexArrayFunctor{});
}

} // namespace

namespace zv::algochain {

void makeComplexArray(const zv::memory::ConstArray<float, 2, 1>& real,
                      const zv::memory::ConstArray<float, 2, 1>& imaginary, zv::memory::Array<float2, 2, 1>& output)
{
    assemble(real, imaginary, output);
}

void makeComplexArray(const zv::memory::ConstArray<float, 1, 1>& real,
                      const zv::memory::ConstArray<float, 1, 1>& imaginary, zv::memory::Array<float2, 1, 1>& output)
{
    assemble(real, imaginary, output);
}

} // namespace zv::algochain
