// The hologram steps against the floor of the work they cannot avoid, measured in one run:
// - one 1024 x 1024 hologram spectrum through carrier detection, fringe quality, demodulation to
//   512 x 512 and the phase with its residue search (one pass, as the quick look at a hologram
//   runs them), against FFTW's inverse 1024 x 1024 and 512 x 512 transforms (the two the road
//   performs); BM_HologramRoadSteps_1024 times each of the road's four steps alone on the same
//   spectrum (median and best, in ms), to show where its time goes;
// - a 3-D convolution of a 96 x 512 x 512 volume with a 5 x 5 x 5 kernel on the device path,
//   against FFTW's three 96 x 512 x 512 transforms (the image's, the kernel's and the inverse);
// each step runs once and the GPU layer's planner thread is left to swap its measured plans in
// before the timing, as the floor's plans are measured before its timing; the closing lines give
// each as floor time / measured time (1 is as fast as the floor).
// - 100 maps of 512 x 512 through the phase unwrapping, against std::sort of the same number
//   of edge weights per map on a pool of the same size, and against the same maps unwrapped one
//   at a time on one thread, spread over the pool's workers (ratio_to_one_map_per_core: 1.0
//   means every worker is as fast as one thread alone).
// FFTW runs with the planner ZV_FFTW_PLANNER names (measure by default) and one thread per
// hardware thread, as the GPU layer's host back-end does. OMP_WAIT_POLICY=passive keeps idle
// OpenMP workers from spinning through the FFTW and pool phases.

#include "FftwPlannerFlags.h"
#include "PeerRatio.h"
#include "WrappedMaps.h"

#include <algochain/proc/cuda/DeviceMem.h>
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/demodulation/ProcDemodulate.h>
#include <algochain/proc/demodulation/ProcDetectCarrierWave.h>
#include <algochain/proc/demodulation/ProcFindPhaseResidues.h>
#include <algochain/proc/demodulation/ProcFringeQualityEstimator.h>
#include <algochain/proc/demodulation/ProcUnwrapMulti.h>
#include <algochain/proc/filter/GaussianKernel.h>
#include <algochain/proc/fourier_transform/ProcConvolve.h>
#include <algochain/proc/fourier_transform/ProcFFT.h>

#include <cuda/FftPlanning.h>
#include <cuda/ScopedSerialExecution.h>
#include <parallel/ThreadPoolFutures.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using zv::bench::plannerFlags;

/// FFTW plans of the given shapes, executed in place one after the other.
class FftwFloor
{
public:
    explicit FftwFloor(const std::vector<std::vector<int>>& shapes)
    {
        for (const auto& shape : shapes) {
            std::size_t n = 1;
            for (int e : shape)
                n *= static_cast<std::size_t>(e);
            fftwf_complex* data = fftwf_alloc_complex(n);
            m_data.push_back(data);
            m_plans.push_back(zv::bench::planDirectly([&] {
                return fftwf_plan_dft(static_cast<int>(shape.size()), shape.data(), data, data, FFTW_BACKWARD,
                                      plannerFlags());
            }));
            std::fill_n(reinterpret_cast<float*>(data), 2 * n, 0.25f);
        }
    }
    ~FftwFloor()
    {
        for (auto plan : m_plans)
            zv::bench::destroyDirectly(plan);
        for (auto data : m_data)
            fftwf_free(data);
    }
    FftwFloor(const FftwFloor&) = delete;
    FftwFloor& operator=(const FftwFloor&) = delete;

    void run(int repeats = 1) const
    {
        for (std::size_t i = 0; i < m_plans.size(); ++i)
            for (int r = 0; r < (i == 0 ? repeats : 1); ++r)
                fftwf_execute(m_plans[i]);
    }

private:
    std::vector<fftwf_plan> m_plans;
    std::vector<fftwf_complex*> m_data;
};

/// Waits until the GPU layer's planner thread has swapped in its measured plans: the floor's
/// plans are measured before it is timed, so the road is timed on the layer's measured plans too,
/// not on the first plans of a new shape while the planner measures beside it.
void settle()
{
    zv::gpu::waitForFftPlanner(std::chrono::hours(2));
}

/// The spectrum of a 1024 x 1024 off-axis hologram with carrier (-120, 200).
std::unique_ptr<DeviceVectorWrapper<float2>> hologramSpectrum()
{
    const int n = 1024;
    std::vector<float2> hologram(static_cast<std::size_t>(n) * n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const double carrier = -2.0 * std::numbers::pi * (-120.0 * r + 200.0 * c) / n;
            const double phase = 3.0 * std::exp(-((r - 500.0) * (r - 500.0) + (c - 540.0) * (c - 540.0)) / 40000.0);
            const double re = std::cos(carrier) + 0.5 * std::cos(phase);
            const double im = std::sin(carrier) + 0.5 * std::sin(phase);
            hologram[static_cast<std::size_t>(r) * n + c] = float2{static_cast<float>(re * re + im * im), 0.0f};
        }
    }
    auto spectrum = std::make_unique<DeviceVectorWrapper<float2>>(hologram);
    const ProcFFT fft(std::vector<int>{n, n}, ProcFFT::Forward, {0.0, 0.0});
    fft.apply(spectrum->data(), spectrum->data(), 1.0f);
    return spectrum;
}

/// The hologram road's steps on one spectrum, each a call of its own.
struct HologramRoad
{
    HologramRoad() = default;
    HologramRoad(const HologramRoad&) = delete; // its steps hold its address
    HologramRoad& operator=(const HologramRoad&) = delete;

    std::unique_ptr<DeviceVectorWrapper<float2>> spectrum = hologramSpectrum();
    DeviceMem mem;
    const zv::algochain::ProcDetectCarrierWave detect{1024, 1024, 64};
    const ProcFringeQualityEstimator quality{1024, 1024, 32, 5, 95};
    const ProcDemodulate demodulate{1024, 1024, 512, 512, 0.0625f, mem};
    const zv::algochain::ProcFindPhaseResidues residues{512, 512, 8};
    DeviceVectorWrapper<float2> field{1024 * 1024};
    DeviceVectorWrapper<float> phase{512 * 512};
    std::tuple<std::vector<int>, std::vector<int>> found;
    std::array<int, 2> carrier{};
    double q = 0;

    const std::array<std::function<void()>, 4> steps{
        [this] { detect.apply(carrier.data(), spectrum->data()); },
        [this] { quality.apply(&q, spectrum->data(), carrier); },
        [this] {
            demodulate.apply(field.data(), spectrum->data(), {double(carrier[0]), double(carrier[1]), 100.0}, carrier);
        },
        [this] { residues.applyToField(&found, phase.data(), field.data()); }};
    static constexpr std::array<const char*, 4> NAMES{"carrier", "quality", "demodulate", "phase_residues"};

    void run() const
    {
        for (const auto& step : steps)
            step();
        benchmark::DoNotOptimize(q);
    }
};

void BM_HologramRoad_1024(benchmark::State& state)
{
    HologramRoad road;
    road.run();
    settle();
    for (auto _ : state)
        road.run();
}

/// The road's steps each timed alone on the same spectrum, in ms: the median and the best of the
/// iterations (the machine is shared), to show where the road's time goes.
void BM_HologramRoadSteps_1024(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    HologramRoad road;
    road.run();
    settle();
    std::array<std::vector<double>, 4> times;
    for (auto _ : state)
        for (std::size_t i = 0; i < road.steps.size(); ++i) {
            const auto start = Clock::now();
            road.steps[i]();
            times[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    for (std::size_t i = 0; i < road.steps.size(); ++i) {
        std::sort(times[i].begin(), times[i].end());
        state.counters[std::string(HologramRoad::NAMES[i]) + "_ms"] = times[i][times[i].size() / 2];
        state.counters[std::string(HologramRoad::NAMES[i]) + "_best_ms"] = times[i].front();
    }
}

void BM_HologramRoadFftwFloor_1024(benchmark::State& state)
{
    const FftwFloor floor({{1024, 1024}, {512, 512}});
    floor.run();
    for (auto _ : state)
        floor.run();
}

void BM_Convolve3D_96x512x512(benchmark::State& state)
{
    const std::array<int, 3> dims{96, 512, 512};
    const std::size_t n = 96ul * 512 * 512;
    std::vector<float> volume(n);
    std::mt19937 gen(2);
    std::uniform_real_distribution<float> dist(1.3f, 1.4f);
    for (float& v : volume)
        v = dist(gen);
    DeviceVectorWrapper<float> data(volume);
    DeviceVectorWrapper<float> kernel(125);
    const std::array<std::size_t, 3> kernelDims{5, 5, 5};
    zv::proc::GaussianKernel<3>().apply(kernel.data(), &kernelDims, {1.0f, 1.0f, 1.0f}, true, zv::memory_tag::device);
    const zv::algochain::ProcConvolve<3> convolve;
    convolve.apply(data.data(), data.data(), kernel.data(), dims, {5, 5, 5}, zv::memory_tag::device);
    settle();
    for (auto _ : state)
        convolve.apply(data.data(), data.data(), kernel.data(), dims, {5, 5, 5}, zv::memory_tag::device);
}

void BM_Convolve3DFftwFloor_96x512x512(benchmark::State& state)
{
    const FftwFloor floor({{96, 512, 512}});
    floor.run();
    for (auto _ : state)
        floor.run(3);
}

/// The least a convolution of a real volume needs once its kernel's spectrum is kept: one
/// real-to-complex transform of the volume and one complex-to-real transform back, in place.
void BM_Convolve3DRealFftwFloor_96x512x512(benchmark::State& state)
{
    const int dims[3] = {96, 512, 512};
    const std::size_t padded = 96ul * 512 * 2 * (512 / 2 + 1);
    float* data = fftwf_alloc_real(padded);
    std::fill_n(data, padded, 0.25f);
    auto* spectrum = reinterpret_cast<fftwf_complex*>(data);
    const fftwf_plan forward =
        zv::bench::planDirectly([&] { return fftwf_plan_dft_r2c(3, dims, data, spectrum, plannerFlags()); });
    const fftwf_plan backward =
        zv::bench::planDirectly([&] { return fftwf_plan_dft_c2r(3, dims, spectrum, data, plannerFlags()); });
    const auto run = [&] {
        fftwf_execute(forward);
        fftwf_execute(backward);
    };
    run();
    for (auto _ : state)
        run();
    zv::bench::destroyDirectly(forward);
    zv::bench::destroyDirectly(backward);
    fftwf_free(data);
}

constexpr int MAPS = 100;
constexpr int SIDE = 512;

/// The maps on the device, each beside an output of its size.
struct DeviceMaps
{
    explicit DeviceMaps(const std::vector<std::vector<float>>& maps)
    {
        for (const auto& map : maps) {
            buffers.push_back(std::make_unique<DeviceVectorWrapper<float>>(map));
            in.push_back(buffers.back()->data());
            buffers.push_back(std::make_unique<DeviceVectorWrapper<float>>(map.size()));
            out.push_back(buffers.back()->data());
        }
    }

    std::vector<std::unique_ptr<DeviceVectorWrapper<float>>> buffers;
    std::vector<float*> in;
    std::vector<float*> out;
};

void BM_Unwrap_100x512x512(benchmark::State& state)
{
    DeviceMaps maps(zv::bench::wrappedMaps(MAPS, SIDE));
    std::vector<float*>& in = maps.in;
    std::vector<float*>& out = maps.out;
    const ProcUnwrapMulti unwrap(SIDE, SIDE);
    for (auto _ : state)
        unwrap.apply(&out, &in);
}

void BM_UnwrapAgainstOneMapPerCore_100x512x512(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    DeviceMaps maps(zv::bench::wrappedMaps(MAPS, SIDE));
    std::vector<float*>& in = maps.in;
    std::vector<float*>& out = maps.out;
    const ProcUnwrapMulti unwrap(SIDE, SIDE);
    const auto cores = static_cast<double>(zv::ThreadPoolFutures::defaultThreadCount());
    std::vector<double> many;
    std::vector<double> single;
    for (auto _ : state) {
        // Three rounds, the two ways side by side in each.
        for (int round = 0; round < 3; ++round) {
            auto start = Clock::now();
            unwrap.apply(&out, &in);
            many.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            start = Clock::now();
            {
                const zv::gpu::ScopedSerialExecution serial;
                for (int m = 0; m < MAPS; ++m) {
                    std::vector<float*> oneOut{out[static_cast<std::size_t>(m)]};
                    const std::vector<float*> oneIn{in[static_cast<std::size_t>(m)]};
                    unwrap.apply(&oneOut, &oneIn);
                }
            }
            single.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double manySeconds = median(many);
    const double oneMapSeconds = median(single) / MAPS;
    state.counters["many_maps_s"] = manySeconds;
    state.counters["one_map_single_thread_ms"] = oneMapSeconds * 1e3;
    state.counters["cores"] = cores;
    // The target is 0.8 or more.
    state.counters["ratio_to_one_map_per_core"] = oneMapSeconds * MAPS / cores / manySeconds;
}

void BM_UnwrapSortFloor_100x512x512(benchmark::State& state)
{
    const std::size_t edges = 2ul * SIDE * (SIDE - 1);
    std::vector<std::vector<float>> weights(MAPS, std::vector<float>(edges));
    std::mt19937 gen(4);
    std::uniform_real_distribution<float> dist(0.0f, 10.0f);
    for (auto& w : weights)
        for (float& v : w)
            v = dist(gen);
    for (auto _ : state) {
        state.PauseTiming();
        auto work = weights;
        state.ResumeTiming();
        zv::ThreadPoolFutures pool(zv::ThreadPoolFutures::defaultThreadCount());
        std::vector<std::future<void>> done;
        for (auto& w : work)
            done.push_back(pool.submit([&w] { std::sort(w.begin(), w.end()); }));
        for (auto& f : done)
            f.get();
    }
}

BENCHMARK(BM_HologramRoad_1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HologramRoadFftwFloor_1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HologramRoadSteps_1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convolve3D_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convolve3DFftwFloor_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convolve3DRealFftwFloor_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unwrap_100x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnwrapSortFloor_100x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnwrapAgainstOneMapPerCore_100x512x512)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    const auto line = [](const char* what) {
        return [what](double own, double floor) {
            std::printf("%s: %.3f ms; floor %.3f ms; floor / measured %.3f\n", what, own, floor, floor / own);
        };
    };
    zv::bench::PeerRatioReporter reporter(
        {{"BM_HologramRoad_1024", "BM_HologramRoadFftwFloor_1024", line("Hologram road 1024")},
         {"BM_Convolve3D_96x512x512", "BM_Convolve3DFftwFloor_96x512x512", line("3-D convolution 96x512x512")},
         {"BM_Convolve3D_96x512x512", "BM_Convolve3DRealFftwFloor_96x512x512",
          line("3-D convolution 96x512x512 against one real transform each way")}});
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
