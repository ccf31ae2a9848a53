// The regularisation of the run commands' instrument: volumes of 96 planes of 64 x 64 voxels,
// regularised with its settings (window -34 to 16 planes, iterations until no voxel moves by 1e-6,
// at most 20 000). The volume is the back-propagation of one cell of the emulated dish through the
// optical bench's holograms, as the run's reconstruction makes it.
// - One iteration, from chains of 0 and of ITERATIONS iterations that never converge (median of
//   ROUNDS), against its floor measured in the same run: its forward and inverse 96 x 64 x 64
//   transforms at FFTW's own plan (in place, every thread, ZV_FFTW_PLANNER's rigour) plus its
//   element-wise passes' bytes at the triad's bandwidth over arrays of the volume's size.
// - The allocations an iteration makes (every malloc, calloc, realloc and aligned allocation of
//   the process, counted by this program's own forwarders to the C library's), from the same two
//   chains.
// - The whole regularisation of the cell's volume with the run's settings: its time and the
//   iterations it took to converge.
// The GPU layer's planner thread is left to swap its measured plans in before anything is timed.
// Run with OMP_WAIT_POLICY=passive.

#include "BandwidthFloor.h"
#include "FftwPlannerFlags.h"

#include <algochain/VolumeGenerator.h>
#include <algochain/procchain/ProcChainCudaRegularize.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/AllocationCount.h>

#include <cuda/Cuda.h>
#include <cuda/FftPlanning.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <logging/Logger.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using zv::bench::destroyDirectly;
using zv::bench::planDirectly;
using zv::bench::plannerFlags;
using Clock = std::chrono::steady_clock;
using Chain = zv::algochain::ProcChainCudaRegularize<float2>;
using Volumes = std::tuple<zv::framedata::RIVol, zv::framedata::ImagRIVol>;

constexpr int HOLOGRAMS = 30;
constexpr int HOLO = 256;
constexpr int LATERAL = 64;
constexpr int DEPTH = 96;
constexpr std::size_t VOXELS = std::size_t(DEPTH) * LATERAL * LATERAL;
constexpr double VOXEL_DEPTH = 2 * 3.66667e-07;
constexpr double BANDPASS_RADIUS = 170;
/// The run's regularisation (its instrument's application configuration).
constexpr double THRESHOLD = 1e-6;
constexpr int MAXIMUM_ITERATIONS = 20000;
constexpr double WINDOW_RADIUS = 351.0;
constexpr int WINDOW_BOTTOM = 2 * -17;
constexpr int WINDOW_TOP = 2 * 8;
/// An iteration's element-wise passes, bytes per voxel: the band-pass with the window (read and
/// write the spectrum; the support's measured samples left out), then the move measured and the
/// step made in one pass (read the iterate and the constrained iterate, write both it and the step).
constexpr double ITERATION_BYTES_PER_VOXEL = 16.0 + 32.0;
constexpr int ITERATIONS = 50;
constexpr int ROUNDS = 3;

struct Figures
{
    double iteration = -1;
    double fftwPair = -1;
    double allocationsPerIteration = -1;
    double converged = -1;
    int iterationsToConverge = -1;
    double medium = 0;
    float lowest = 0;
    float highest = 0;
};

Figures& figures()
{
    static Figures f;
    return f;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void settle()
{
    zv::gpu::waitForFftPlanner(std::chrono::hours(2));
}

/// One cell of the emulated dish's size, off the field's middle, with its nucleus.
std::vector<zv::devices::bench::Ellipsoid> cell(double medium)
{
    zv::devices::bench::Ellipsoid body;
    body.centre = {2.1e-6, -1.4e-6, 0.0};
    body.semiAxes = {5.0e-6, 4.4e-6, 3.0e-6};
    body.delta = 1.366 - medium;
    zv::devices::bench::Ellipsoid nucleus;
    nucleus.centre = {body.centre[0] + 0.12 * body.semiAxes[0], body.centre[1] - 0.08 * body.semiAxes[1], 0.0};
    nucleus.semiAxes = {0.4 * body.semiAxes[0], 0.4 * body.semiAxes[1], 0.5 * body.semiAxes[2]};
    nucleus.delta = 1.386 - 1.366;
    nucleus.compartment = 1;
    return {body, nucleus};
}

zv::BandPass1024 bandPass(const zv::devices::bench::BenchOptics& optics)
{
    return zv::BandPass1024(optics.carrier.first * HOLO / 1024.0, optics.carrier.second * HOLO / 1024.0,
                            BANDPASS_RADIUS, "BandPass");
}

zv::AlgorithmSettings settings(const zv::devices::bench::BenchOptics& optics)
{
    using zv::ReconstructionData;
    const ReconstructionData::HoloDimensions dims(HOLO, HOLO);
    const ReconstructionData data(
        dims, ReconstructionData::FourierFilter(0.0, 0.0, 0.0), 0.5, optics.medium, "medium", optics.magnification,
        zv::Distance(optics.wavelength),
        ReconstructionData::CameraPixelSize(zv::Distance(optics.cameraPixel), zv::Distance(optics.cameraPixel)),
        bandPass(optics));
    auto reconstruction = zv::makeDefaultReconstructionSettings();
    reconstruction.rytovDimensions().x().setValue(HOLO);
    reconstruction.rytovDimensions().y().setValue(HOLO);
    reconstruction.targetDims().x().setValue(LATERAL);
    reconstruction.targetDims().y().setValue(LATERAL);
    reconstruction.targetDims().z().setValue(DEPTH);
    reconstruction.voxelDepth().setValue(zv::Distance(VOXEL_DEPTH));
    // The back-propagation alone: the benchmarks regularise its volume themselves.
    const zv::RegularizationSettings regularization(false, optics.medium, THRESHOLD, 0, MAXIMUM_ITERATIONS,
                                                    WINDOW_RADIUS, WINDOW_BOTTOM, WINDOW_TOP, 0.125, 0.125, false);
    return zv::AlgorithmSettings(data, reconstruction, regularization, zv::MipSettings());
}

/// The turn's holograms of the cell in focus, 256 x 256 as the run's camera takes them.
zv::framedata::HoloStack turn(zv::devices::bench::OpticalBench& bench)
{
    bench.setCalibratedTurn(bench.truth().sampleFocusZ);
    auto data = std::make_unique<unsigned char[]>(std::size_t(HOLOGRAMS) * HOLO * HOLO);
    for (int k = 0; k < HOLOGRAMS; ++k) {
        zv::devices::CameraFrameRequest frame;
        frame.mode = zv::devices::CameraMode::Acquisition;
        frame.index = std::size_t(k);
        frame.hologramCount = HOLOGRAMS;
        frame.exposureMicroseconds = 1000;
        frame.window.width = HOLO;
        frame.window.height = HOLO;
        const auto plane = bench.render(frame);
        std::memcpy(data.get() + std::size_t(k) * HOLO * HOLO, plane.data(), std::size_t(HOLO) * HOLO);
    }
    const zv::annotations::HoloStack record(bandPass(bench.optics()), zv::annotations::Annotations());
    return zv::framedata::HoloStack({HOLOGRAMS, HOLO, HOLO}, std::move(data), record);
}

/// The back-propagated volume of the cell and the settings it was made with, made once.
struct Input
{
    zv::AlgorithmSettings all;
    Volumes volumes;
};

const Input& input()
{
    static const Input made = [] {
        auto truth = zv::devices::bench::BenchTruth();
        truth.opdCos = 0;
        truth.opdSin = 0;
        zv::devices::bench::OpticalBench bench(zv::devices::bench::BenchOptics(), truth);
        bench.setSample(cell(bench.optics().medium));
        const zv::AlgorithmSettings all = settings(bench.optics());
        zv::algochain::VolumeGenerator generator(all, 1);
        generator.enableDigitalRefocus(false);
        generator.run(turn(bench));
        return Input{all, generator.getResult()};
    }();
    return made;
}

/// The run's chain; unconverged -1 never converges, so that it runs exactly iterations.
std::unique_ptr<Chain> chain(int iterations, int unconverged)
{
    const auto& data = input().all.reconstructionData;
    return std::make_unique<Chain>(std::array<int, 3>{DEPTH, LATERAL, LATERAL}, data.bandpass().radius().value(),
                                   data.wavelength().value().count(), data.mountingMediumRI().value(),
                                   static_cast<float>(THRESHOLD), unconverged, iterations, WINDOW_RADIUS, WINDOW_BOTTOM,
                                   WINDOW_TOP, 0.125, 0.125, false);
}

Volumes regularise(Chain& c)
{
    const auto& [real, imaginary] = input().volumes;
    const float medium = static_cast<float>(real.annotations().mountingMediumRI().value());
    return c(float2{medium, 0.0f}, real, imaginary);
}

/// Counts the iteration lines the chain logs.
class IterationLines : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::atomic<int> count{0};

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        const std::string_view text(message.payload.data(), message.payload.size());
        if (text.find("regularization iteration #") != std::string_view::npos)
            ++count;
    }
    void flush_() override {}
};

void BM_RegularisationIteration_96x64x64(benchmark::State& state)
{
    const auto none = chain(0, -1);
    const auto some = chain(ITERATIONS, -1);
    // Results handed back, as the volume generator does, so that the calls allocate no volumes.
    Volumes out = regularise(*none);
    none->recycle(out);
    out = regularise(*some);
    settle();
    some->recycle(out);
    out = regularise(*some);
    std::vector<double> perIteration;
    std::vector<double> allocations;
    for (auto _ : state) {
        for (int r = 0; r < ROUNDS; ++r) {
            none->recycle(out);
            long long before = zv::test::allocationCount();
            auto start = Clock::now();
            out = regularise(*none);
            const double zero = secondsSince(start);
            const long long zeroAllocations = zv::test::allocationCount() - before;
            some->recycle(out);
            before = zv::test::allocationCount();
            start = Clock::now();
            out = regularise(*some);
            const double many = secondsSince(start);
            const long long manyAllocations = zv::test::allocationCount() - before;
            perIteration.push_back((many - zero) / ITERATIONS);
            allocations.push_back(static_cast<double>(manyAllocations - zeroAllocations) / ITERATIONS);
        }
        state.SetIterationTime(median(perIteration));
    }
    figures().iteration = median(perIteration);
    figures().allocationsPerIteration = median(allocations);
}

/// FFTW's part of an iteration: the forward and inverse 96 x 64 x 64 transforms in place, median
/// of ROUNDS x 10 pairs.
void BM_RegularisationFftwFloor_96x64x64(benchmark::State& state)
{
    fftwf_complex* volume = fftwf_alloc_complex(VOXELS);
    std::fill_n(reinterpret_cast<float*>(volume), 2 * VOXELS, 0.25f);
    const fftwf_plan forward = planDirectly(
        [&] { return fftwf_plan_dft_3d(DEPTH, LATERAL, LATERAL, volume, volume, FFTW_FORWARD, plannerFlags()); });
    const fftwf_plan inverse = planDirectly(
        [&] { return fftwf_plan_dft_3d(DEPTH, LATERAL, LATERAL, volume, volume, FFTW_BACKWARD, plannerFlags()); });
    std::fill_n(reinterpret_cast<float*>(volume), 2 * VOXELS, 0.25f);
    fftwf_execute(forward);
    fftwf_execute(inverse);
    std::vector<double> pairs;
    for (auto _ : state) {
        for (int r = 0; r < 10 * ROUNDS; ++r) {
            const auto start = Clock::now();
            fftwf_execute(forward);
            fftwf_execute(inverse);
            pairs.push_back(secondsSince(start));
            // Kept finite: the unnormalised pair scales the volume by its size.
            std::fill_n(reinterpret_cast<float*>(volume), 2 * VOXELS, 0.25f);
        }
        state.SetIterationTime(median(pairs));
    }
    figures().fftwPair = median(pairs);
    destroyDirectly(forward, inverse);
    fftwf_free(volume);
}

/// The whole regularisation of the cell's volume with the run's settings.
void BM_RegularisationConverges_96x64x64(benchmark::State& state)
{
    const auto run = chain(MAXIMUM_ITERATIONS, 0);
    Volumes out = regularise(*run);
    settle();
    std::vector<double> times;
    for (auto _ : state) {
        run->recycle(out);
        const auto start = Clock::now();
        out = regularise(*run);
        times.push_back(secondsSince(start));
        state.SetIterationTime(times.back());
    }
    figures().converged = median(times);
    // Once more, counting the iteration lines (not timed: each line is then formatted).
    auto lines = std::make_shared<IterationLines>();
    const auto logger = zv::logger::getLogger("Algochain");
    const auto level = logger->level();
    logger->sinks().push_back(lines);
    logger->set_level(spdlog::level::trace);
    run->recycle(out);
    out = regularise(*run);
    zv::logger::flush();
    logger->flush();
    logger->set_level(level);
    logger->sinks().pop_back();
    figures().iterationsToConverge = lines->count.load();
    const auto& real = std::get<0>(out);
    figures().lowest = real.annotations().minRIValue().value();
    figures().highest = real.annotations().maxRIValue().value();
    figures().medium = real.annotations().mountingMediumRI().value();
}

/// The triad over arrays of the volume's complex samples' size: the passes' bandwidth.
void BM_TriadFloor(benchmark::State& state)
{
    zv::bench::triad(state, 2 * VOXELS);
}

class RegularisationReporter : public zv::bench::FloorReporter
{
public:
    void Finalize() override
    {
        FloorReporter::Finalize();
        const Figures& f = figures();
        const auto triad = bandwidthOf("BM_TriadFloor");
        if (f.iteration > 0 && f.fftwPair > 0 && triad) {
            const double bytes = ITERATION_BYTES_PER_VOXEL * VOXELS / *triad;
            const double floor = f.fftwPair + bytes;
            std::printf("\nRegularisation of 96 x 64 x 64: %.2f ms per iteration; floor %.2f ms (FFTW %.2f ms + bytes "
                        "%.2f ms); measured / floor %.2f\n",
                        f.iteration * 1e3, floor * 1e3, f.fftwPair * 1e3, bytes * 1e3, f.iteration / floor);
        }
        if (f.allocationsPerIteration >= 0)
            std::printf("Allocations per iteration: %.2f\n", f.allocationsPerIteration);
        if (f.converged > 0)
            std::printf("The run's regularisation of one cell's volume: %d iterations to converge, %.3f s; index "
                        "%.4f to %.4f in a medium of %.4f\n",
                        f.iterationsToConverge, f.converged, f.lowest, f.highest, f.medium);
    }
};

} // namespace

BENCHMARK(BM_TriadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegularisationFftwFloor_96x64x64)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RegularisationIteration_96x64x64)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RegularisationConverges_96x64x64)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char** argv)
{
    zv::Cuda::init();
    benchmark::Initialize(&argc, argv);
    RegularisationReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
