#include <gpumath/MaxProj.h>

#include <cuda/CudaErrors.h>

#include <string>

namespace zv::math {

namespace {

constexpr std::uint32_t THREADS_PER_BLOCK = 256;

} // namespace

template <>
void computeMaxProj<1>(const memory::ConstArray<float, 3, 1>& input, memory::Array<float, 2, 1>& output)
{
    const auto& in = input.shape();
    const auto& out = output.shape();
    if (in[2] != out[1])
        zv::detail::throwWithMessage(std::to_string(in[2]) + " != " + std::to_string(out[1]), __FILE__, __LINE__);
    if (in[1] != out[0])
        zv::detail::throwWithMessage(std::to_string(in[1]) + " != " + std::to_string(out[0]), __FILE__, __LINE__);
    const auto n = static_cast<std::uint32_t>(out[0] * out[1]);
    // An empty plane would make an empty grid, which the launch refuses.
    if (n == 0)
        return;
    const dim3 grid((n + THREADS_PER_BLOCK - 1) / THREADS_PER_BLOCK);
    const dim3 block(THREADS_PER_BLOCK);
    gpu::launch(
        grid, block,
        [](const gpu::KernelIndex& k, const float* src, float* dst, std::uint64_t depth, std::uint32_t count) {
            maxProjKernel(k, src, dst, depth, count);
        },
        input.data(), output.data(), static_cast<std::uint64_t>(in[0]), n);
    // A launch that did not run must not pass for a result.
    zv::detail::throwOnError(cudaGetLastError(), __FILE__, __LINE__);
}

} // namespace zv::math
