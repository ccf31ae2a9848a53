// The maximum projection through the GPU layer's host back-end against the CPU variant.

#include <gpumath/MaxProj.h>
#include <zvmath/MaxProj.h>

#include <cuda/Runtime.h>

#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// Times one reduction, a 96 x 512 x 512 float volume to its 512 x 512 maximum image, in two
// variants picked by the template argument: 1 works on cudaMalloc buffers, 0 on host memory. Both
// cases read the volume that volume() builds once and count bytes through setBytes, so their rates
// compare directly.
constexpr std::size_t D = 96, R = 512, C = 512, N = R * C;

// Filled on the first call, which both cases make before their timed loop; the fixed seed gives
// the same values in each run.
const std::vector<float>& volume()
{
    static const std::vector<float> data = [] {
        std::vector<float> v(D * N);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> dist(1.33f, 1.40f);
        for (float& x : v)
            x = dist(rng);
        return v;
    }();
    return data;
}

// Counts the volume read, 96 * 262144 * 4 bytes = 96 MiB per iteration; the 1 MiB written is left
// out.
void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(D * N * sizeof(float)));
}

void BM_MaxProj_96x512x512_GpuLayer(benchmark::State& state)
{
    float* in = nullptr;
    float* out = nullptr;
    if (cudaMalloc(&in, D * N * sizeof(float)) != cudaSuccess || cudaMalloc(&out, N * sizeof(float)) != cudaSuccess) {
        state.SkipWithError("cudaMalloc failed");
        return;
    }
    cudaMemcpy(in, volume().data(), D * N * sizeof(float), cudaMemcpyHostToDevice);
    const zv::memory::UnmanagedConstArray<float, 3, 1> input({D, R, C}, in);
    zv::memory::UnmanagedArray<float, 2, 1> output({R, C}, out);
    for (auto _ : state) {
        zv::math::computeMaxProj<1>(input, output);
        // Work still queued on this thread's stream is waited for here, so that it counts in the
        // iteration that launched it.
        cudaStreamSynchronize(cudaStreamPerThread);
        benchmark::DoNotOptimize(out);
    }
    setBytes(state);
    cudaFree(in);
    cudaFree(out);
}

void BM_MaxProj_96x512x512_Cpu(benchmark::State& state)
{
    std::vector<float> out(N);
    const zv::memory::UnmanagedConstArray<float, 3, 0> input({D, R, C}, volume().data());
    zv::memory::UnmanagedArray<float, 2, 0> output({R, C}, out.data());
    for (auto _ : state) {
        zv::math::computeMaxProj<0>(input, output);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state);
}

// Wall time is reported because the main thread's CPU time would miss work done on other threads.
BENCHMARK(BM_MaxProj_96x512x512_GpuLayer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MaxProj_96x512x512_Cpu)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
