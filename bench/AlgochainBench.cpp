// The algorithm library's Fourier transform step against FFTW called directly on the same
// shape, planner and thread count, and the cost of a chain call against a plain std::function
// call. ZV_FFTW_PLANNER=estimate|measure|patient chooses the planner of both sides.
// The windowed transform mixes OpenMP passes with FFTW's own threads: with libgomp's default
// waiting its idle workers spin through the transform; OMP_WAIT_POLICY=passive shows the step
// without that contention.

#include "FftwPlannerFlags.h"

#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/fourier_transform/ProcFFT.h>
#include <algochain/procchain/ProcChain.h>
#include <algochain/procchain/ProcChainCuda.h>

#include <cuda/Cuda.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Multiplies in std::size_t, since each extent is cast first. {96, 512, 512} gives 25,165,824, and
// an empty list gives 1. Extents must not be negative, as the cast would turn them into huge
// values.
std::size_t product(const std::vector<int>& extents)
{
    std::size_t n = 1;
    for (int e : extents)
        n *= static_cast<std::size_t>(e);
    return n;
}

// The generator starts from the same seed on every call, so equal n gives equal samples, and the
// step and plain FFTW transform the same input. The braces of float2 fix the order of the two
// draws.
std::vector<float2> randomSamples(std::size_t n)
{
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float2> v(n);
    for (auto& c : v)
        c = float2{dist(gen), dist(gen)};
    return v;
}

using zv::bench::plannerFlags;

// Counts one item per complex sample, so the rate reads as samples per second: a 1024 x 1024 run
// adds 1,048,576 per iteration. Call it after the timing loop, when the iteration count is final.
void setItems(benchmark::State& state, std::size_t n)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

/// The step as the chains use it: in place, forward; with window and factor when asked.
void runStep(benchmark::State& state, const std::vector<int>& extents, bool windowAndFactor)
{
    const std::size_t n = product(extents);
    // The window needs one entry per dimension; without windowing the entries are zeros rather
    // than an empty list.
    const std::vector<double> window(extents.size(), windowAndFactor ? 0.1 : 0.0);
    const ProcFFT fft(extents, ProcFFT::Forward, window);
    DeviceVectorWrapper<float2> data(randomSamples(n));
    // Both sizes used here survive the conversion to float exactly: 1,048,576 is 2^20 and
    // 25,165,824 is 3 * 2^23. A size above 2^24 without such a factor could be rounded.
    const float factor = windowAndFactor ? static_cast<float>(n) : 1.0f;
    // The first execution plans, and the layer's planner thread then measures: both stay out
    // of the timing, which shows the steady state.
    fft.apply(data.data(), data.data(), factor);
    zv::gpu::waitForFftPlanner(std::chrono::hours(2));
    // Runs once more after the planner has finished, so that any first-use cost of its result
    // falls before the loop.
    fft.apply(data.data(), data.data(), factor);
    for (auto _ : state) {
        fft.apply(data.data(), data.data(), factor);
        benchmark::DoNotOptimize(data.data());
    }
    setItems(state, n);
}

void runFftw(benchmark::State& state, const std::vector<int>& extents)
{
    const std::size_t n = product(extents);
    auto* data = fftwf_alloc_complex(n);
    fftwf_plan plan = zv::bench::planDirectly([&] {
        return fftwf_plan_dft(static_cast<int>(extents.size()), extents.data(), data, data, FFTW_FORWARD,
                              plannerFlags());
    });
    // The buffer is filled only after planning, because FFTW may overwrite its arrays while it
    // plans with anything but the estimate flag.
    const auto samples = randomSamples(n);
    std::copy(samples.begin(), samples.end(), reinterpret_cast<float2*>(data));
    fftwf_execute(plan);
    for (auto _ : state) {
        // The new-array call demands the layout the plan was made for: in place, with the same
        // alignment. Passing the planned buffer itself meets both conditions.
        fftwf_execute_dft(plan, data, data);
        benchmark::DoNotOptimize(data);
    }
    setItems(state, n);
    zv::bench::destroyDirectly(plan);
    fftwf_free(data);
}

void BM_ProcFFT_2D_1024x1024(benchmark::State& state)
{
    runStep(state, {1024, 1024}, false);
}
void BM_ProcFFT_2D_1024x1024_WindowAndFactor(benchmark::State& state)
{
    runStep(state, {1024, 1024}, true);
}
void BM_Fftw_2D_1024x1024(benchmark::State& state)
{
    runFftw(state, {1024, 1024});
}
void BM_ProcFFT_3D_96x512x512(benchmark::State& state)
{
    runStep(state, {96, 512, 512}, false);
}
void BM_ProcFFT_3D_96x512x512_WindowAndFactor(benchmark::State& state)
{
    runStep(state, {96, 512, 512}, true);
}
void BM_Fftw_3D_96x512x512(benchmark::State& state)
{
    runFftw(state, {96, 512, 512});
}

using FloatChain = zv::algochain::ProcChain<float, void, float>;
using DeviceChain = zv::algochain::ProcChainCuda<bool, const float*>;

class AddOneChain : public FloatChain
{
public:
    // The virtual call works here because the object is already an AddOneChain when this
    // constructor body runs; from the base constructor it could not reach this override. An
    // override in a class derived further would not be reached either.
    AddOneChain() { init(configure()); }

private:
    Body configure() override
    {
        return [](float x) { return x + 1.0f; };
    }
};

class CheckPointerChain : public DeviceChain
{
public:
    // Hands init the result of configure(), not of cudaConfigure(), which this class overrides.
    // The body thus comes by way of the base class's configure().
    CheckPointerChain() { init(configure()); }

private:
    Body cudaConfigure() override
    {
        return [](const float* p) { return p != nullptr; };
    }
};

void BM_PlainStdFunctionCall(benchmark::State& state)
{
    const std::function<float(float)> body = [](float x) { return x + 1.0f; };
    float x = 0;
    for (auto _ : state) {
        // Feeding the result back makes each call depend on the one before. From 2^24 on, adding 1
        // no longer changes a float, which leaves the work per call the same.
        x = body(x);
        benchmark::DoNotOptimize(x);
    }
}

void BM_ChainCall(benchmark::State& state)
{
    const AddOneChain chain;
    float x = 0;
    for (auto _ : state) {
        x = chain(x);
        benchmark::DoNotOptimize(x);
    }
}

void BM_PlainStdFunctionCallOnPointer(benchmark::State& state)
{
    const std::function<bool(const float*)> body = [](const float* p) { return p != nullptr; };
    const float value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(body(&value));
}

void BM_GpuChainCall(benchmark::State& state)
{
    // Set-up and shutdown stay outside the timed loop. The inner block makes sure that the chain
    // is destroyed before disable() runs.
    zv::Cuda::init();
    {
        const CheckPointerChain chain;
        // A host address will do, since the chain's body only compares the pointer with null and
        // does not read through it.
        const float value = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(chain(&value));
    }
    zv::Cuda::disable();
}

// The transforms spread over several threads, so they are timed by the wall clock; the main
// thread's CPU time would leave out the workers' share. The call benchmarks below run on one
// thread and keep the default.
BENCHMARK(BM_ProcFFT_2D_1024x1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcFFT_2D_1024x1024_WindowAndFactor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fftw_2D_1024x1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcFFT_3D_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcFFT_3D_96x512x512_WindowAndFactor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fftw_3D_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainStdFunctionCall);
BENCHMARK(BM_ChainCall);
BENCHMARK(BM_PlainStdFunctionCallOnPointer);
BENCHMARK(BM_GpuChainCall);

} // namespace

BENCHMARK_MAIN();
