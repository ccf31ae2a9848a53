// One fringe-quality run per method on a 1024 x 1024 hologram (4 tiles per side) on the GPU
// layer's host back-end, against one 1024 x 1024 complex FFT through the same layer, measured in
// the same run: counters ms_per_run and fft_ratio (run time over FFT time). The FFT case alone
// gives the floor. Plans are made before timing; ZV_FFTW_PLANNER chooses the planner. The small
// frame cases time the 256 x 256 holograms that calibrations on the bench analyse one by one
// (run them also beside busy loops: that is where spreading small passes over every core costs).

#include <devices/utils/FringeQualityEstimator.h>

#include <cuda/Fft.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr int SIZE = 1024;
using Clock = std::chrono::steady_clock;

std::vector<unsigned char> hologram(int size = SIZE)
{
    std::vector<unsigned char> image(std::size_t(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image[std::size_t(y) * size + x] = static_cast<unsigned char>(
                std::lround(100.0 * (1.0 + 0.6 * std::cos(2.0 * std::numbers::pi * (96.0 * y + 200.0 * x) / SIZE))));
    return image;
}

/// Seconds of one out-of-place forward 1024 x 1024 transform through the layer, after warm-up.
double layerFftSeconds()
{
    cufftHandle plan = 0;
    cufftPlan2d(&plan, SIZE, SIZE, CUFFT_C2C);
    std::vector<cuComplex> in(std::size_t(SIZE) * SIZE, make_cuComplex(1.0f, 0.5f));
    std::vector<cuComplex> out(in.size());
    for (int i = 0; i < 3; ++i)
        cufftExecC2C(plan, in.data(), out.data(), CUFFT_FORWARD);
    constexpr int reps = 20;
    const auto start = Clock::now();
    for (int i = 0; i < reps; ++i)
        cufftExecC2C(plan, in.data(), out.data(), CUFFT_FORWARD);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / reps;
    cufftDestroy(plan);
    return seconds;
}

void BM_LayerFft1024(benchmark::State& state)
{
    cufftHandle plan = 0;
    cufftPlan2d(&plan, SIZE, SIZE, CUFFT_C2C);
    std::vector<cuComplex> in(std::size_t(SIZE) * SIZE, make_cuComplex(1.0f, 0.5f));
    std::vector<cuComplex> out(in.size());
    cufftExecC2C(plan, in.data(), out.data(), CUFFT_FORWARD);
    for (auto _ : state) {
        cufftExecC2C(plan, in.data(), out.data(), CUFFT_FORWARD);
        benchmark::DoNotOptimize(out.data());
    }
    cufftDestroy(plan);
}
BENCHMARK(BM_LayerFft1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FringeQuality(benchmark::State& state)
{
    const auto method = static_cast<zv::fringeQualityEstimator_t>(state.range(0));
    const auto image = hologram();
    const auto estimator = zv::createFringeQualityEstimator(method, SIZE, SIZE, 4);
    estimator->run(image.data()); // makes the FFTW plans of every shape
    const double fft = layerFftSeconds();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(estimator->run(image.data()));
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double perRun = total / double(state.iterations());
    state.counters["ms_per_run"] = perRun * 1e3;
    state.counters["fft_ratio"] = perRun / fft;
    state.SetLabel(method == zv::FOURIER ? "fourier" : method == zv::MINMAX ? "minmax" : "histogram");
}
BENCHMARK(BM_FringeQuality)
    ->Arg(zv::FOURIER)
    ->Arg(zv::MINMAX)
    ->Arg(zv::HISTOGRAM)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// One run on the 256 x 256 holograms of the bench's calibrations, per method: ms_per_run.
void BM_FringeQualitySmallFrame(benchmark::State& state)
{
    constexpr int small = 256;
    const auto method = static_cast<zv::fringeQualityEstimator_t>(state.range(0));
    const auto image = hologram(small);
    const auto estimator = zv::createFringeQualityEstimator(method, small, small, 4);
    estimator->run(image.data());
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(estimator->run(image.data()));
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["ms_per_run"] = total / double(state.iterations()) * 1e3;
    state.SetLabel(method == zv::FOURIER ? "fourier" : method == zv::MINMAX ? "minmax" : "histogram");
}
BENCHMARK(BM_FringeQualitySmallFrame)
    ->Arg(zv::FOURIER)
    ->Arg(zv::MINMAX)
    ->Arg(zv::HISTOGRAM)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
