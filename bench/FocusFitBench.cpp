// The best-focus finders on a 96 × 512 × 512 volume against the floor of the 2-D transforms they
// perform (a forward and an inverse 512 × 512 transform per slice), and the tiled field fit of a
// 512 × 512 field against one least-squares solve of the same total size. Each floor is timed
// in the same run (FFTW with the hardware's threads, LAPACKE sgels directly); the counter
// "ratio" is the benchmark's time over its floor. Every slice of the volume holds structure, so
// both finders score all 96 slices. The GPU finder runs on the host back-end, whose kernel
// launches are OpenMP loops between FFTW's threaded transforms: with libgomp's default waiting
// the idle OpenMP workers spin through every transform (about 100 times the floor);
// OMP_WAIT_POLICY=passive shows the finder without that contention.

#include "FftwPlannerFlags.h"

#include <algochain/bestFocusFinder/BestFocusFinderFactory.h>
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/polynomial_fit/ProcFitField.h>

#include <cuda/Cuda.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int DEPTH = 96;
constexpr int SIDE = 512;

std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(gen);
    return v;
}

/// The shortest of a few runs of work, in seconds.
template <class Work>
double fastest(Work&& work, int runs = 3)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

/// The floor and the mean time per iteration over it, from the loop's start.
void report(benchmark::State& state, std::chrono::steady_clock::time_point start, double floorSeconds)
{
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["floor_ms"] = floorSeconds * 1e3;
    state.counters["ratio"] = total / static_cast<double>(state.iterations()) / floorSeconds;
}

/// 2·DEPTH in-place 512 × 512 transforms (forward then inverse per slice) with FFTW.
double transformFloorSeconds()
{
    const std::size_t plane = std::size_t(SIDE) * SIDE;
    auto* data = fftwf_alloc_complex(plane);
    fftwf_plan forward =
        zv::bench::planDirectly([&] { return fftwf_plan_dft_2d(SIDE, SIDE, data, data, FFTW_FORWARD, FFTW_MEASURE); });
    fftwf_plan inverse =
        zv::bench::planDirectly([&] { return fftwf_plan_dft_2d(SIDE, SIDE, data, data, FFTW_BACKWARD, FFTW_MEASURE); });
    const auto input = noise(plane, 1);
    const double seconds = fastest([&] {
        for (int z = 0; z < DEPTH; ++z) {
            for (std::size_t k = 0; k < plane; ++k) {
                data[k][0] = input[k];
                data[k][1] = 0.0f;
            }
            fftwf_execute_dft(forward, data, data);
            fftwf_execute_dft(inverse, data, data);
        }
    });
    zv::bench::destroyDirectly(forward, inverse);
    fftwf_free(data);
    return seconds;
}

void runFinder(benchmark::State& state, zv::VolumeGeneratorType kind)
{
    zv::Cuda::init();
    {
        const auto volume = noise(std::size_t(DEPTH) * SIDE * SIDE, 2);
        auto finder = zv::bestFocusFinderFactory(kind, {DEPTH, SIDE, SIDE}, 5e-4);
        const double floor = transformFloorSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state)
            benchmark::DoNotOptimize(finder->find(volume.data()));
        report(state, start, floor);
    }
    zv::Cuda::disable();
}

void BM_FocusFinderCpu_96x512x512(benchmark::State& state)
{
    runFinder(state, zv::VolumeGeneratorType::CPU);
}

void BM_FocusFinderGpu_96x512x512(benchmark::State& state)
{
    runFinder(state, zv::VolumeGeneratorType::GPU);
}

/// One sgels of the fit's total size: all samples of the field against three columns.
double leastSquaresFloorSeconds(const std::vector<float>& basis, const std::vector<float>& samples)
{
    const int rows = static_cast<int>(samples.size());
    return fastest([&] {
        std::vector<float> a = basis;
        std::vector<float> b = samples;
        benchmark::DoNotOptimize(LAPACKE_sgels(LAPACK_COL_MAJOR, 'N', rows, 3, 1, a.data(), rows, b.data(), rows));
    });
}

void BM_FieldFit_512x512(benchmark::State& state)
{
    const int tiles = static_cast<int>(state.range(0));
    zv::Cuda::init();
    {
        const auto field = noise(std::size_t(SIDE) * SIDE, 3);
        const DeviceVectorWrapper<float> device(field);
        const ProcFitField fit(SIDE, SIDE, 0, 0, tiles, tiles, 1, 1,
                               {zv::Aberration::Piston, zv::Aberration::TiltY, zv::Aberration::TiltX});
        std::vector<float> basis(field.size() * 3);
        for (std::size_t i = 0; i < basis.size(); ++i)
            basis[i] = 1.0f + static_cast<float>(i % 7) * static_cast<float>(i / field.size());
        const double floor = leastSquaresFloorSeconds(basis, field);
        float out[3];
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            fit.apply(out, device.data());
            benchmark::DoNotOptimize(out[0]);
        }
        report(state, start, floor);
    }
    zv::Cuda::disable();
}

BENCHMARK(BM_FocusFinderCpu_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FocusFinderGpu_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FieldFit_512x512)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
