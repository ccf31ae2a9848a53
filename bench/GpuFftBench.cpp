// FFTs through the GPU layer's host back-end against calling FFTW directly, in place, forward,
// on all threads:
//   Layer     the layer in its steady state, after its background re-plan has been swapped in
//   Fftw      FFTW planned with a time limit of 5 s
//   FftwBest  FFTW planned without a time limit
// Every case has the same two counters, so that the CSV and JSON reports hold every row:
// first_use_s, the time from no plan to the first transform done (the layer's on wisdom or an
// estimate plan made at once; FFTW's planning and its first execution), and planning_s, the time
// until the steady plan was in place (the layer's until its planner thread had measured and
// swapped the shape; FFTW's planning). The console report ends with the layer's steady time over
// FFTW's best plan of each shape (and over FFTW of the small shape).
//   KernelPassThenLayer  a kernel pass over the buffer (a window), the layer's transform, then
//             another pass (a scale), as the algorithms chain them: shows whether the transform
//             waits on threads the kernels left behind (libgomp's idle threads spin for
//             milliseconds after each launch unless OMP_WAIT_POLICY=passive is set)
// The FFTW cases plan on their own, with the process's wisdom set aside, so that neither side
// inherits the other's measurements. ZV_FFTW_PLANNER=estimate|measure|patient chooses the
// planner for every side; run with ZV_FFTW_WISDOM=off for the first use on a machine without
// wisdom. On a machine that others load, one run of each case in turn measures the two sides at
// different loads (3-D layer / FftwBest 0.93 to 1.74 on the same plans at load 30 to 70): there,
// read the ratios from --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true,
// whose medians they then take.

#include "FftwPlannerFlags.h"
#include "PeerRatio.h"

#include <cuda/Fft.h>
#include <cuda/FftPlanning.h>
#include <cuda/Launch.h>
#include <cuda/Runtime.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Extents = std::vector<int>;
using Clock = std::chrono::steady_clock;

// The time limit of the limited FFTW cases.
constexpr double LIMITED_SECONDS = 5.0;

void fillRandom(cuComplex* data, std::size_t n)
{
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = make_cuComplex(dist(gen), dist(gen));
}

using zv::bench::plannerFlags;

std::size_t elements(const Extents& extents)
{
    std::size_t n = 1;
    for (int e : extents)
        n *= static_cast<std::size_t>(e);
    return n;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void setItems(benchmark::State& state, std::size_t n)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void setPlanningCounters(benchmark::State& state, double firstUse, double planning)
{
    state.counters["first_use_s"] = firstUse;
    state.counters["planning_s"] = planning;
}

struct LayerShape
{
    cufftHandle plan = 0;
    cuComplex* data = nullptr;
    double firstUse = 0;
    double replan = 0;
};

// Planned once per process, so that repetitions measure the steady state; released by
// releaseShapes at the end of the run.
std::map<Extents, LayerShape>& layerShapes()
{
    static std::map<Extents, LayerShape> shapes;
    return shapes;
}

LayerShape* layerShape(const Extents& extents)
{
    auto& shapes = layerShapes();
    if (const auto it = shapes.find(extents); it != shapes.end())
        return &it->second;
    LayerShape shape;
    const std::size_t n = elements(extents);
    if (cudaMalloc(&shape.data, n * sizeof(cuComplex)) != cudaSuccess)
        return nullptr;
    fillRandom(shape.data, n);
    const cufftResult made = extents.size() == 2
                                 ? cufftPlan2d(&shape.plan, extents[0], extents[1], CUFFT_C2C)
                                 : cufftPlan3d(&shape.plan, extents[0], extents[1], extents[2], CUFFT_C2C);
    if (made != CUFFT_SUCCESS)
        return nullptr;
    const auto start = Clock::now();
    cufftExecC2C(shape.plan, shape.data, shape.data, CUFFT_FORWARD);
    shape.firstUse = secondsSince(start);
    zv::gpu::waitForFftPlanner(std::chrono::hours(2));
    shape.replan = secondsSince(start);
    return &shapes.emplace(extents, shape).first->second;
}

void runLayer(benchmark::State& state, const Extents& extents)
{
    LayerShape* shape = layerShape(extents);
    if (shape == nullptr) {
        state.SkipWithError("planning through the layer failed");
        return;
    }
    for (auto _ : state) {
        cufftExecC2C(shape->plan, shape->data, shape->data, CUFFT_FORWARD);
        benchmark::DoNotOptimize(shape->data);
    }
    setItems(state, elements(extents));
    setPlanningCounters(state, shape->firstUse, shape->replan);
}

ZV_GPU_FN void multiplyKernel(const zv::gpu::KernelIndex& k, cuComplex* data, const float* factors, unsigned n)
{
    const unsigned i = k.globalX();
    if (i < n)
        data[i] = make_cuComplex(data[i].x * factors[i], data[i].y * factors[i]);
}

ZV_GPU_FN void scaleKernel(const zv::gpu::KernelIndex& k, cuComplex* data, unsigned n, float factor)
{
    const unsigned i = k.globalX();
    if (i < n)
        data[i] = make_cuComplex(data[i].x * factor, data[i].y * factor);
}

// Window of ones and the unitary scale, so that the data keep their size over the iterations.
void runKernelPassThenLayer(benchmark::State& state, const Extents& extents)
{
    LayerShape* shape = layerShape(extents);
    const auto n = static_cast<unsigned>(elements(extents));
    float* window = nullptr;
    if (shape == nullptr || cudaMalloc(&window, n * sizeof(float)) != cudaSuccess) {
        state.SkipWithError("planning through the layer failed");
        return;
    }
    for (unsigned i = 0; i < n; ++i)
        window[i] = 1.0f;
    const float scale = 1.0f / std::sqrt(static_cast<float>(n));
    const dim3 block(256);
    const dim3 grid((n + block.x - 1) / block.x);
    for (auto _ : state) {
        zv::gpu::launch(grid, block, multiplyKernel, shape->data, static_cast<const float*>(window), n);
        cufftExecC2C(shape->plan, shape->data, shape->data, CUFFT_FORWARD);
        zv::gpu::launch(grid, block, scaleKernel, shape->data, n, scale);
        benchmark::DoNotOptimize(shape->data);
    }
    cudaFree(window);
    setItems(state, n);
    setPlanningCounters(state, shape->firstUse, shape->replan);
}

struct FftwShape
{
    fftwf_plan plan = nullptr;
    fftwf_complex* data = nullptr;
    double planning = 0;
    double firstUse = 0;
};

// FFTW's planner belongs to the layer's planner lock in this process; the process's wisdom is
// set aside while planning and put back afterwards.
std::map<std::tuple<Extents, int, double>, FftwShape>& fftwShapes()
{
    static std::map<std::tuple<Extents, int, double>, FftwShape> shapes;
    return shapes;
}

FftwShape* fftwShape(const Extents& extents, int threads, double seconds)
{
    auto& shapes = fftwShapes();
    const auto key = std::make_tuple(extents, threads, seconds);
    if (const auto it = shapes.find(key); it != shapes.end())
        return &it->second;
    zv::gpu::waitForFftPlanner(std::chrono::hours(2));
    FftwShape shape;
    const std::size_t n = elements(extents);
    shape.data = fftwf_alloc_complex(n);
    zv::gpu::runWithFftPlanner([&] {
        fftwf_init_threads();
        char* wisdom = fftwf_export_wisdom_to_string();
        fftwf_forget_wisdom();
        fftwf_set_timelimit(seconds);
        fftwf_plan_with_nthreads(threads);
        const auto start = Clock::now();
        shape.plan = fftwf_plan_dft(static_cast<int>(extents.size()), extents.data(), shape.data, shape.data,
                                    FFTW_FORWARD, plannerFlags());
        shape.planning = secondsSince(start);
        fftwf_forget_wisdom();
        if (wisdom != nullptr)
            fftwf_import_wisdom_from_string(wisdom);
        std::free(wisdom);
    });
    if (shape.plan == nullptr)
        return nullptr;
    fillRandom(reinterpret_cast<cuComplex*>(shape.data), n);
    const auto start = Clock::now();
    fftwf_execute_dft(shape.plan, shape.data, shape.data);
    shape.firstUse = shape.planning + secondsSince(start);
    return &shapes.emplace(key, shape).first->second;
}

void runFftw(benchmark::State& state, const Extents& extents, int threads, double seconds)
{
    FftwShape* shape = fftwShape(extents, threads, seconds);
    if (shape == nullptr) {
        state.SkipWithError("FFTW planning failed");
        return;
    }
    for (auto _ : state) {
        fftwf_execute_dft(shape->plan, shape->data, shape->data);
        benchmark::DoNotOptimize(shape->data);
    }
    setItems(state, elements(extents));
    setPlanningCounters(state, shape->firstUse, shape->planning);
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
    runFftw(state, {96, 512, 512}, allThreads(), LIMITED_SECONDS);
}
void BM_Fft3D_96x512x512_FftwBest(benchmark::State& state)
{
    runFftw(state, {96, 512, 512}, allThreads(), FFTW_NO_TIMELIMIT);
}
void BM_Fft2D_1024x1024_Layer(benchmark::State& state)
{
    runLayer(state, {1024, 1024});
}
void BM_Fft2D_1024x1024_KernelPassThenLayer(benchmark::State& state)
{
    runKernelPassThenLayer(state, {1024, 1024});
}
void BM_Fft2D_1024x1024_Fftw(benchmark::State& state)
{
    runFftw(state, {1024, 1024}, allThreads(), LIMITED_SECONDS);
}
void BM_Fft2D_1024x1024_FftwBest(benchmark::State& state)
{
    runFftw(state, {1024, 1024}, allThreads(), FFTW_NO_TIMELIMIT);
}
void BM_Fft2D_512x512_Layer(benchmark::State& state)
{
    runLayer(state, {512, 512});
}
void BM_Fft2D_512x512_Fftw(benchmark::State& state)
{
    runFftw(state, {512, 512}, allThreads(), LIMITED_SECONDS);
}
void BM_Fft2D_512x512_FftwBest(benchmark::State& state)
{
    runFftw(state, {512, 512}, allThreads(), FFTW_NO_TIMELIMIT);
}

// A transform so small that the layer's own work per call (handle lookup, checks) shows.
// The layer runs transforms of this size on one thread.
void BM_Fft2D_8x8_Layer(benchmark::State& state)
{
    runLayer(state, {8, 8});
}
void BM_Fft2D_8x8_Fftw(benchmark::State& state)
{
    runFftw(state, {8, 8}, 1, LIMITED_SECONDS);
}

BENCHMARK(BM_Fft3D_96x512x512_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft3D_96x512x512_Fftw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft3D_96x512x512_FftwBest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_1024x1024_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_1024x1024_KernelPassThenLayer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_1024x1024_Fftw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_1024x1024_FftwBest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_512x512_Layer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_512x512_Fftw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_512x512_FftwBest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fft2D_8x8_Layer);
BENCHMARK(BM_Fft2D_8x8_Fftw);

bool consoleFormat(int argc, char** argv)
{
    constexpr std::string_view flag = "--benchmark_format=";
    bool console = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.substr(0, flag.size()) == flag)
            console = argument.substr(flag.size()) == "console";
    }
    return console;
}

zv::bench::PeerRatioReporter::Pair overFftw(const char* own, const char* peer, const char* label)
{
    return {own, peer, [label](double layer, double fftw) { std::printf("%s: %.2f\n", label, layer / fftw); }};
}

/// The plans and buffers of every shape planned by the run, given back before the process ends
/// (while the layer and FFTW still stand).
void releaseShapes()
{
    for (auto& [extents, shape] : layerShapes()) {
        cufftDestroy(shape.plan);
        cudaFree(shape.data);
    }
    layerShapes().clear();
    zv::gpu::runWithFftPlanner([] {
        for (auto& [key, shape] : fftwShapes())
            fftwf_destroy_plan(shape.plan);
    });
    for (auto& [key, shape] : fftwShapes())
        fftwf_free(shape.data);
    fftwShapes().clear();
}

} // namespace

int main(int argc, char** argv)
{
    const bool console = consoleFormat(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!console) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        releaseShapes();
        return 0;
    }
    zv::bench::PeerRatioReporter reporter({
        overFftw("BM_Fft3D_96x512x512_Layer", "BM_Fft3D_96x512x512_FftwBest", "3-D 96x512x512 layer / FftwBest"),
        overFftw("BM_Fft2D_1024x1024_Layer", "BM_Fft2D_1024x1024_FftwBest", "2-D 1024x1024 layer / FftwBest"),
        overFftw("BM_Fft2D_512x512_Layer", "BM_Fft2D_512x512_FftwBest", "2-D 512x512 layer / FftwBest"),
        overFftw("BM_Fft2D_8x8_Layer", "BM_Fft2D_8x8_Fftw", "2-D 8x8 layer / Fftw"),
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    releaseShapes();
    return 0;
}
