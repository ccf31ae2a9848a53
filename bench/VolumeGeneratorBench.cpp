// The main road against the floor of the work it cannot avoid, measured in one run: 100
// holograms of 1024 x 1024 through the volume generator (Rytov fields of 512 x 512,
// back-propagation into 512 x 512 x 96, no regularisation), against
// - FFTW's transforms of the road: per hologram the forward and inverse 1024 x 1024 transforms of
//   the carrier and fringe-quality steps and the inverse 512 x 512 of the demodulation, per field
//   its forward 512 x 512 transform in the back-propagation, and the one 512 x 512 x 96 inverse;
// - plus the bytes the road must move at the triad's bandwidth (hologram upload and complex
//   samples, the field planes, each field's upload, filter pass and its two axial planes added
//   into the volume spectrum, the volume's clearing, index conversion, half swaps and download);
// - and, on a line of its own, that floor plus the phase unwrapping of every hologram at one
//   map's single-threaded time, spread over every core.
// Every chain runs once before it is timed, and the GPU layer's planner thread is then left to swap
// its measured plans in, so the tables show the steady state; the generator runs twice first: its
// first run (the first volume of the process: every transform shape is new) and its second (which
// makes the second set of result volumes, the first still being held as the result, and grows the
// heap its fields are made in once more) are reported apart, against the steady state, with the
// pages each touched for the first time (the process's minor faults: the working space a volume
// maps in). The regularisation is timed per iteration, from chains of 0 and of ITERATIONS
// iterations (median of three rounds), against its own floor: its two 512 x 512 x 96 transforms
// at FFTW's best plan plus its element-wise passes at the triad's bandwidth; its steps are timed
// one by one to show where an iteration goes. FFTW plans with ZV_FFTW_PLANNER (measure by
// default), as the GPU layer's host back-end runs them (the per-hologram transforms on one thread
// each, one per hardware thread; the volume's on every thread), and only through the layer's
// planner lock. Run with OMP_WAIT_POLICY=passive.

#include "RingHolograms.h"
#include "BandwidthFloor.h"
#include "FftwPlannerFlags.h"
#include "GeneratorFloors.h"

#include <algochain/VolumeGenerator.h>
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/fourier_transform/ProcFFT.h>
#include <algochain/proc/ri_reconstruction/ProcCountUnconvergedPixels.h>
#include <algochain/proc/ri_reconstruction/ProcCylinderTukeyWindow.h>
#include <algochain/proc/ri_reconstruction/ProcLocalConstraint.h>
#include <algochain/proc/ri_reconstruction/ProcSyntheticBandPassMask.h>
#include <algochain/procchain/ProcChainCudaBackPropagate.h>
#include <algochain/procchain/ProcChainCudaRegularize.h>

#include <cuda/Cuda.h>
#include <cuda/FftPlanning.h>
#include <definitions/algorithm/AlgorithmSettings.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int HOLOGRAMS = 100;
constexpr int HOLO = zv::bench::RING_HOLOGRAM_SIZE;
static_assert(HOLO == zv::bench::floors::HOLO);
using zv::bench::floors::DEPTH;
using zv::bench::floors::FIELD;
using zv::bench::floors::FIELD_PIXELS;
using zv::bench::floors::HOLO_PIXELS;
using zv::bench::floors::ITERATION_BYTES_PER_VOXEL;
using zv::bench::floors::VOXELS;
constexpr double ROAD_BYTES = zv::bench::floors::roadBytes(HOLOGRAMS);
constexpr int ITERATIONS = 4;
constexpr int ROUNDS = 3;

/// The generator's last volume against a volume written by another run.
struct VolumeDifference
{
    bool compared = false;
    std::array<double, 2> contrast{0.0, 0.0};       // largest less smallest of each part of the reference
    std::array<double, 2> largest{0.0, 0.0};        // real, imaginary
    std::array<std::size_t, 2> at{0, 0};            // voxel of the largest difference
    std::size_t nonFinite[2][2] = {{0, 0}, {0, 0}}; // [part][ours, theirs]
};

/// Figures the benchmarks leave for the closing report; negative when not measured.
struct Figures
{
    VolumeDifference difference;
    double firstVolume = -1;
    double secondVolume = -1;
    /// Pages first touched (minor faults of the process) during the first volume, the second and
    /// the last steady one: what the first two pay on top of the steady state's work.
    long firstVolumeFaults = -1;
    long secondVolumeFaults = -1;
    long steadyVolumeFaults = -1;
    double regularisationIteration = -1;
    double regularisationFftwFloor = -1;
    /// One 512 x 512 map's phase unwrapping on one thread (median).
    double unwrapPerMap = -1;
    std::vector<std::pair<const char*, double>> steps;
    /// FNV-1a of the bytes of the generator's last volume (real and imaginary parts): two builds
    /// run with the estimating planner give the same volume exactly when they print the same value.
    std::uint64_t volumeChecksum = 0;
};

Figures& figures()
{
    static Figures f;
    return f;
}

/// Minor page faults of the whole process so far.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t fnv1a(const void* data, std::size_t size, std::uint64_t hash = 14695981039346656037ULL)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ULL;
    return hash;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Waits until the GPU layer's planner thread has swapped in every measured plan.
void settle()
{
    zv::gpu::waitForFftPlanner(std::chrono::hours(2));
}

zv::AlgorithmSettings settings()
{
    auto data = zv::makeDefaultReconstructionData();
    return zv::AlgorithmSettings(data, zv::makeDefaultReconstructionSettings(), zv::RegularizationSettings(),
                                 zv::MipSettings());
}

/// A ring of illuminations around the carrier (150, 150) and a phase bump of the object.
zv::framedata::HoloStack stack()
{
    auto data = std::make_unique<unsigned char[]>(HOLOGRAMS * HOLO_PIXELS);
    for (int h = 0; h < HOLOGRAMS; ++h) {
        unsigned char* pixels = data.get() + h * HOLO_PIXELS;
        zv::bench::ringHologram(pixels, h, HOLOGRAMS);
    }
    const zv::annotations::HoloStack record(zv::BandPass1024(150.0, 150.0, 240.0, "BandPass"),
                                            zv::annotations::Annotations());
    return zv::framedata::HoloStack({HOLOGRAMS, HOLO, HOLO}, std::move(data), record);
}

/// The last volume (real then imaginary parts, raw floats) is written to the file that
/// ZV_BENCH_VOLUME_WRITE names, and compared with the one ZV_BENCH_VOLUME_COMPARE names: two
/// builds run with the estimating planner, their volumes' largest differences.
void keepOrCompare(const float* real, const float* imaginary, std::size_t count)
{
    if (const char* path = std::getenv("ZV_BENCH_VOLUME_WRITE"); path != nullptr && path[0] != '\0') {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(real), static_cast<std::streamsize>(count * sizeof(float)));
        out.write(reinterpret_cast<const char*>(imaginary), static_cast<std::streamsize>(count * sizeof(float)));
        if (!out)
            std::fprintf(stderr, "Could not write the volume to %s\n", path);
    }
    const char* path = std::getenv("ZV_BENCH_VOLUME_COMPARE");
    if (path == nullptr || path[0] == '\0')
        return;
    std::vector<float> reference(2 * count);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(2 * count * sizeof(float)));
    if (!in) {
        std::fprintf(stderr, "Could not read a volume of %zu voxels from %s\n", count, path);
        return;
    }
    VolumeDifference& d = figures().difference;
    d.compared = true;
    for (int part = 0; part < 2; ++part) {
        const float* ours = part == 0 ? real : imaginary;
        const float* theirs = reference.data() + part * count;
        const auto [low, high] = std::minmax_element(theirs, theirs + count);
        d.contrast[part] = static_cast<double>(*high) - static_cast<double>(*low);
        for (std::size_t i = 0; i < count; ++i) {
            d.nonFinite[part][0] += std::isfinite(ours[i]) ? 0 : 1;
            d.nonFinite[part][1] += std::isfinite(theirs[i]) ? 0 : 1;
            const double difference = std::fabs(static_cast<double>(ours[i]) - static_cast<double>(theirs[i]));
            if (difference > d.largest[part]) {
                d.largest[part] = difference;
                d.at[part] = i;
            }
        }
    }
}

void BM_VolumeGenerator_100x1024(benchmark::State& state)
{
    const auto holograms = stack();
    zv::algochain::VolumeGenerator generator(settings(), 1);
    // The first volume of the process meets every transform shape for the first time.
    static bool first = true;
    const long faultsBefore = minorFaults();
    const auto start = Clock::now();
    generator.run(holograms);
    const bool firstOfProcess = std::exchange(first, false);
    if (firstOfProcess) {
        figures().firstVolume = secondsSince(start);
        figures().firstVolumeFaults = minorFaults() - faultsBefore;
    }
    // The second volume is not yet the steady state: its result volumes are new, the first
    // volume's being the generator's result until this one replaces them.
    const long secondBefore = minorFaults();
    const auto secondStart = Clock::now();
    generator.run(holograms);
    if (firstOfProcess) {
        figures().secondVolume = secondsSince(secondStart);
        figures().secondVolumeFaults = minorFaults() - secondBefore;
    }
    settle();
    for (auto _ : state) {
        const long before = minorFaults();
        generator.run(holograms);
        figures().steadyVolumeFaults = minorFaults() - before;
        benchmark::DoNotOptimize(generator.processing());
    }
    state.SetBytesProcessed(static_cast<long long>(ROAD_BYTES * state.iterations()));
    const auto [result, imaginary] = generator.getResult();
    state.counters["kept"] = result.annotations().unwrappedHologramCount().value();
    const auto voxels = [](const auto& volume) {
        const auto& d = volume.dims();
        return static_cast<std::size_t>(d[0]) * static_cast<std::size_t>(d[1]) * static_cast<std::size_t>(d[2]);
    };
    figures().volumeChecksum = fnv1a(imaginary.data(), voxels(imaginary) * sizeof(float),
                                     fnv1a(result.data(), voxels(result) * sizeof(float)));
    keepOrCompare(result.data(), imaginary.data(), voxels(result));
}

/// The back-propagation chain alone on 100 fields of 512 x 512 (carriers on a ring of radius 20).
void BM_BackPropagation_100x512(benchmark::State& state)
{
    const auto all = settings();
    zv::algochain::ProcChainCudaBackPropagate chain(all.reconstructionSettings, all.reconstructionData);
    std::list<zv::framedata::RytovField> fields;
    for (int h = 0; h < HOLOGRAMS; ++h) {
        std::unique_ptr<float2[]> data(new float2[FIELD_PIXELS]);
        for (std::size_t i = 0; i < FIELD_PIXELS; ++i)
            data[i] = float2{0.001f * std::sin(0.01f * static_cast<float>(i)), 0.0f};
        const double angle = 2.0 * std::numbers::pi * h / HOLOGRAMS;
        const zv::annotations::RytovField record(150.0, 150.0, 240.0, 20 * std::cos(angle), 20 * std::sin(angle), 0,
                                                 0.5, 0, zv::annotations::Annotations());
        fields.emplace_back(std::array<int, 2>{FIELD, FIELD}, std::move(data), record);
    }
    benchmark::DoNotOptimize(chain(fields));
    settle();
    for (auto _ : state) {
        auto volumes = chain(fields);
        benchmark::DoNotOptimize(volumes);
    }
}

/// FFTW's part of the road.
void BM_GeneratorFftwFloor_100x1024(benchmark::State& state)
{
    zv::bench::floors::generatorFftw(state, HOLOGRAMS);
}

zv::annotations::RIVol volumeRecord()
{
    return zv::annotations::RIVol(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1.9e-7), zv::Distance(1.9e-7), zv::Distance(4e-7)), DEPTH,
        "water", 1.33, 1.33, 1.36, false, false, HOLOGRAMS, 20.0, zv::annotations::Annotations());
}

using RegularisationChain = zv::algochain::ProcChainCudaRegularize<float2>;

/// The complex regularisation chain on 512 x 512 x 96 with the given iterations (the convergence
/// threshold is never met).
std::unique_ptr<RegularisationChain> regularisation(int iterations)
{
    return std::make_unique<RegularisationChain>(std::array<int, 3>{DEPTH, FIELD, FIELD}, 170.0, 520e-9, 1.33, 0.0f, -1,
                                                 iterations, 128.0, -16, 10, 0.125, 0.125, false);
}

/// Seconds per regularisation iteration: chains of 0 and of ITERATIONS iterations, each run once
/// to plan before the timing, median of ROUNDS rounds of their difference.
void BM_RegularisationIteration_512x512x96(benchmark::State& state)
{
    const std::array<int, 3> dims{DEPTH, FIELD, FIELD};
    const auto record = volumeRecord();
    std::unique_ptr<float[]> real(new float[VOXELS]);
    std::unique_ptr<float[]> imaginary(new float[VOXELS]);
    for (std::size_t i = 0; i < VOXELS; ++i) {
        real[i] = 1.33f + 0.01f * std::sin(0.001f * static_cast<float>(i));
        imaginary[i] = 0.0f;
    }
    const zv::framedata::RIVol realVolume(dims, std::move(real), record);
    const zv::framedata::ImagRIVol imaginaryVolume(dims, std::move(imaginary), record);
    const auto none = regularisation(0);
    const auto some = regularisation(ITERATIONS);
    const auto seconds = [&](const RegularisationChain& chain) {
        const auto start = Clock::now();
        auto result = chain(float2{1.33f, 0.0f}, realVolume, imaginaryVolume);
        benchmark::DoNotOptimize(result);
        return secondsSince(start);
    };
    seconds(*none);
    seconds(*some);
    settle();
    std::vector<double> perIteration;
    for (auto _ : state) {
        for (int r = 0; r < ROUNDS; ++r) {
            const double without = seconds(*none);
            perIteration.push_back((seconds(*some) - without) / ITERATIONS);
        }
        state.SetIterationTime(median(perIteration));
    }
    figures().regularisationIteration = median(perIteration);
    state.counters["iterations"] = ITERATIONS;
}

/// One regularisation iteration step by step, as the chain runs it, each step the median of
/// ROUNDS runs.
void BM_RegularisationSteps_512x512x96(benchmark::State& state)
{
    const std::array<int, 3> dims{DEPTH, FIELD, FIELD};
    const std::vector<int> extents{DEPTH, FIELD, FIELD};
    const int n = static_cast<int>(VOXELS);
    DeviceVectorWrapper<float2> next(VOXELS, make_float2(0.01f, -0.002f));
    DeviceVectorWrapper<float2> previous(VOXELS, make_float2(0.0f, 0.0f));
    const DeviceVectorWrapper<float2> measured(VOXELS, make_float2(1.0f, 0.5f));
    const ProcLocalConstraint<local_constraint::NonNegativity<float2>> constraint;
    const ProcFFT forward(extents, ProcFFT::Forward, {0.0, 0.0, 0.0});
    const ProcFFT inverse(extents, ProcFFT::Backward, {0.0, 0.0, 0.0});
    const auto window = std::make_shared<const ProcCylinderTukeyWindow>(dims, 128.0, -16, 10, 0.125, 0.125);
    const ProcSyntheticBandPassMask mask(dims, 170.0, 520e-9, 1.33, true, window);
    const ProcCountUnconvergedPixels<float2> count(make_float2(0.0f, 0.0f));
    const auto record = volumeRecord();
    const auto& voxel = record.voxelSize();
    const std::array<double, 3> spacing{voxel.depth().value().count(), voxel.height().value().count(),
                                        voxel.width().value().count()};
    const double ring = record.carrierWavesMeanRadius().value();
    int unconverged = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> steps{
        {"sign constraint", [&] { constraint.apply(next.data(), previous.data(), n); }},
        {"forward transform", [&] { forward.apply(next.data(), next.data(), 1.0f); }},
        {"window and band-pass", [&] { mask.apply(next.data(), next.data(), measured.data(), spacing, ring); }},
        {"inverse transform and scale", [&] { inverse.apply(next.data(), next.data(), static_cast<float>(VOXELS)); }},
        {"unconverged count", [&] { count.apply(&unconverged, next.data(), previous.data(), n); }},
    };
    for (const auto& step : steps)
        step.second();
    settle();
    std::vector<std::vector<double>> times(steps.size());
    for (auto _ : state) {
        double total = 0;
        for (int r = 0; r < ROUNDS; ++r)
            for (std::size_t i = 0; i < steps.size(); ++i) {
                const auto start = Clock::now();
                steps[i].second();
                times[i].push_back(secondsSince(start));
            }
        for (const auto& t : times)
            total += median(t);
        state.SetIterationTime(total);
    }
    figures().steps.clear();
    for (std::size_t i = 0; i < steps.size(); ++i)
        figures().steps.emplace_back(steps[i].first, median(times[i]));
    benchmark::DoNotOptimize(unconverged);
}

/// FFTW's part of a regularisation iteration: the forward and inverse 512 x 512 x 96 transforms
/// at FFTW's plan, median of ROUNDS.
void BM_RegularisationFftwFloor_512x512x96(benchmark::State& state)
{
    figures().regularisationFftwFloor = zv::bench::floors::regularisationFftw(state, ROUNDS);
}

/// The phase unwrapping of one 512 x 512 map on the calling thread, as each of the road's workers
/// unwraps its holograms' maps: the floor counts it for every hologram, spread over every core.
void BM_UnwrapOneMap_512x512(benchmark::State& state)
{
    figures().unwrapPerMap = zv::bench::floors::unwrapOneMap(state);
}

void BM_TriadFloor(benchmark::State& state)
{
    zv::bench::triad(state, VOXELS);
}

class GeneratorReporter : public zv::bench::FloorReporter
{
public:
    void Finalize() override
    {
        FloorReporter::Finalize();
        const auto floor = printCombinedFloor("Volume generator", "BM_VolumeGenerator_100x1024",
                                              "BM_GeneratorFftwFloor_100x1024", "BM_TriadFloor", ROAD_BYTES);
        const Figures& f = figures();
        const auto steady = secondsOf("BM_VolumeGenerator_100x1024");
        if (floor && steady && f.unwrapPerMap > 0) {
            const int cores = zv::bench::hardwareThreads();
            const double unwrapping = HOLOGRAMS * f.unwrapPerMap / cores;
            std::printf("With the unwrapping: floor %.3f s (%.3f s + %d maps x %.1f ms / %d cores = %.3f s); "
                        "floor / measured %.3f\n",
                        *floor + unwrapping, *floor, HOLOGRAMS, f.unwrapPerMap * 1e3, cores, unwrapping,
                        (*floor + unwrapping) / *steady);
        }
        if (f.firstVolume > 0 && f.secondVolume > 0 && steady)
            std::printf("First volume of the process: %.3f s; second %.3f s; steady state %.3f s; first / steady "
                        "%.2f; second / steady %.2f\n",
                        f.firstVolume, f.secondVolume, *steady, f.firstVolume / *steady, f.secondVolume / *steady);
        const double pageMb = static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
        if (f.firstVolumeFaults >= 0 && f.secondVolumeFaults >= 0 && f.steadyVolumeFaults >= 0)
            std::printf("Pages first touched: first volume %ld (%.0f MB), second %ld (%.0f MB), steady volume %ld "
                        "(%.0f MB)\n",
                        f.firstVolumeFaults, f.firstVolumeFaults * pageMb, f.secondVolumeFaults,
                        f.secondVolumeFaults * pageMb, f.steadyVolumeFaults, f.steadyVolumeFaults * pageMb);
        const auto triad = bandwidthOf("BM_TriadFloor");
        if (f.regularisationIteration > 0 && f.regularisationFftwFloor > 0 && triad) {
            const double bytes = ITERATION_BYTES_PER_VOXEL * VOXELS / *triad;
            const double floor = f.regularisationFftwFloor + bytes;
            std::printf("Regularisation: %.3f s per iteration; floor %.3f s (FFTW %.3f s + bytes %.3f s); "
                        "measured / floor %.2f\n",
                        f.regularisationIteration, floor, f.regularisationFftwFloor, bytes,
                        f.regularisationIteration / floor);
        }
        for (const auto& [name, seconds] : f.steps)
            std::printf("  %-28s %.3f s\n", name, seconds);
        if (f.volumeChecksum != 0)
            std::printf("Volume checksum: %016llx\n", static_cast<unsigned long long>(f.volumeChecksum));
        if (const VolumeDifference& d = f.difference; d.compared) {
            std::printf("Against the reference volume:\n");
            const char* parts[] = {"real", "imaginary"};
            for (int part = 0; part < 2; ++part)
                std::printf("  %-9s largest difference %.3g (%.3g of its contrast %.3g) at voxel %zu; non-finite "
                            "voxels %zu here, %zu there\n",
                            parts[part], d.largest[part],
                            d.contrast[part] > 0 ? d.largest[part] / d.contrast[part] : 0.0, d.contrast[part],
                            d.at[part], d.nonFinite[part][0], d.nonFinite[part][1]);
        }
    }
};

} // namespace

BENCHMARK(BM_TriadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeGenerator_100x1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BackPropagation_100x512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GeneratorFftwFloor_100x1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_UnwrapOneMap_512x512)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RegularisationFftwFloor_512x512x96)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RegularisationIteration_512x512x96)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RegularisationSteps_512x512x96)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    zv::Cuda::init();
    benchmark::Initialize(&argc, argv);
    GeneratorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
