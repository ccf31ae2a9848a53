// FFTs through the GPU layer's host back-end against calling FFTW directly with the same
// planner flags and thread count: the layer's own cost must stay within a few percent.
// ZV_FFTW_PLANNER=estimate|measure|patient chooses the planner for both sides.

#include <cuda/Fft.h>
#include <cuda/Runtime.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdlib>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

namespace {

void fillRandom(cuComplex* data, std::size_t n)
{
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = make_cuComplex(dist(gen), dist(gen));
}

unsigned plannerFlags()
{
    const char* text = std::getenv("ZV_FFTW_PLANNER");
    const std::string_view mode = text != nullptr ? text : "measure";
    if (mode == "estimate")
        return FFTW_ESTIMATE;
    return mode == "patient" ? FFTW_PATIENT : FFTW_MEASURE;
}

void setItems(benchmark::State& state, std::size_t n)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void runLayer(benchmark::State& state, const std::vector<int>& extents)
{
    std::size_t n = 1;
    for (int e : extents)
        n *= static_cast<std::size_t>(e);
    cuComplex* data = nullptr;
    if (cudaMalloc(&data, n * sizeof(cuComplex)) != cudaSuccess) {
        state.SkipWithError("cudaMalloc failed");
        return;
    }
    fillRandom(data, n);
    cufftHandle plan = 0;
    const cufftResult made = extents.size() == 2 ? cufftPlan2d(&plan, extents[0], extents[1], CUFFT_C2C)
                                                 : cufftPlan3d(&plan, extents[0], extents[1], extents[2], CUFFT_C2C);
    if (made != CUFFT_SUCCESS) {
        state.SkipWithError("plan failed");
        return;
    }
    // The first execution plans; keep it out of the timing.
    cufftExecC2C(plan, data, data, CUFFT_FORWARD);
    for (auto _ : state) {
        cufftExecC2C(plan, data, data, CUFFT_FORWARD);
        benchmark::DoNotOptimize(data);
    }
    setItems(state, n);
    cufftDestroy(plan);
    cudaFree(data);
}

void runFftw(benchmark::State& state, const std::vector<int>& extents, int threads)
{
    std::size_t n = 1;
    for (int e : extents)
        n *= static_cast<std::size_t>(e);
    auto* data = fftwf_alloc_complex(n);
    fftwf_init_threads();
    fftwf_set_timelimit(5.0);
    fftwf_plan_with_nthreads(threads);
    fftwf_plan plan = fftwf_plan_dft(static_cast<int>(extents.size()), extents.data(), data, data, FFTW_FORWARD,
                                     plannerFlags());
    fillRandom(reinterpret_cast<cuComplex*>(data), n);
    fftwf_execute(plan);
    for (auto _ : state) {
        fftwf_execute_dft(plan, data, data);
        benchmark::DoNotOptimize(data);
    }
    setItems(state, n);
    fftwf_destroy_plan(plan);
    fftwf_free(data);
}

int allThreads()
{
    return static_cast<int>(std::thread::hardware_concurrency());
}

void BM_Fft3D_96x512x512_Layer(benchmark::State& state)
{
    runLayer(state, {96, 512, 512});
}
void BM_Fft3D_96x512x512_Fftw(benchmark::State& state)
{
    runFftw(state, {96, 512, 512}, allThreads());
}
void BM_Fft2D_1024x1024_Layer(benchmark::State& state)
{
    runLayer(state, {1024, 1024});
}
void BM_Fft2D_1024x1024_Fftw(benchmark::State& state)
{
    runFftw(state, {1024, 1024}, allThreads());
}

// A transform so small that the layer's own work per call (handle lookup, checks) shows.
// The layer runs transforms of this size on one thread.
void BM_Fft2D_8x8_Layer(benchmark::State& state)
{
    runLayer(state, {8, 8});
}
void BM_Fft2D_8x8_Fftw(benchmark::State& state)
{
    runFftw(state, {8, 8}, 1);
}

BENCHMARK(BM_Fft3D_96x512x512_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft3D_96x512x512_Fftw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_1024x1024_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_1024x1024_Fftw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_8x8_Layer);
BENCHMARK(BM_Fft2D_8x8_Fftw);

} // namespace

BENCHMARK_MAIN();
