// The main road against the floor of the work it cannot avoid, measured in one run: 100
// holograms of 1024 x 1024 through the volume generator (Rytov fields of 512 x 512,
// back-propagation into 512 x 512 x 96, no regularisation), against
// - FFTW's transforms of the road: per hologram the forward and inverse 1024 x 1024 transforms of
//   the carrier and fringe-quality steps and the inverse 512 x 512 of the demodulation, per field
//   its forward 512 x 512 transform in the back-propagation, and the one 512 x 512 x 96 inverse;
// - plus the bytes the road must move at the triad's bandwidth (hologram upload and complex
//   samples, the field planes, each field's upload, filter pass and its two axial planes added
//   into the volume spectrum, the volume's clearing, index conversion, half swaps and download).
// The regularisation chain is timed apart, with 0 and with 5 iterations: the difference over 5 is
// the time of one iteration. FFTW plans with ZV_FFTW_PLANNER (measure by default), one thread per
// hardware thread, as the GPU layer's host back-end does. Run with OMP_WAIT_POLICY=passive.

#include "BandwidthFloor.h"
#include "FftwPlannerFlags.h"

#include <algochain/VolumeGenerator.h>
#include <algochain/procchain/ProcChainCudaBackPropagate.h>
#include <algochain/procchain/ProcChainCudaRegularize.h>

#include <cuda/Cuda.h>
#include <definitions/algorithm/AlgorithmSettings.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <numbers>
#include <string>
#include <thread>

namespace {

using zv::bench::plannerFlags;

constexpr int HOLOGRAMS = 100;
constexpr int HOLO = 1024;
constexpr int FIELD = 512;
constexpr int DEPTH = 96;
constexpr std::size_t HOLO_PIXELS = std::size_t(HOLO) * HOLO;
constexpr std::size_t FIELD_PIXELS = std::size_t(FIELD) * FIELD;
constexpr std::size_t VOXELS = std::size_t(DEPTH) * FIELD * FIELD;
/// Rytov chain per hologram: upload, complex samples, three float planes written and read, the
/// complex field written and copied back.
constexpr double RYTOV_BYTES = HOLO_PIXELS * (1.0 + 8.0) + FIELD_PIXELS * (3 * 2 * 4.0 + 2 * 8.0);
/// Back-propagation per field: upload, filter read and write, two volume samples read and written
/// per field sample.
constexpr double FIELD_BYTES = FIELD_PIXELS * (8.0 + 2 * 8.0 + 4 * 8.0);
/// Per volume: clear spectrum and real index, two index conversions (read 8, write 4), two half
/// swaps (read and write 4 each), two downloads.
constexpr double VOLUME_BYTES = VOXELS * ((8.0 + 4.0) + 2 * (8.0 + 4.0) + 2 * (2 * 4.0 + 2 * 4.0) + 2 * 4.0);
constexpr double ROAD_BYTES = HOLOGRAMS * (RYTOV_BYTES + FIELD_BYTES) + VOLUME_BYTES;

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
        const double angle = 2.0 * std::numbers::pi * h / HOLOGRAMS;
        const int k0 = static_cast<int>(std::lround(150 + 20 * std::cos(angle)));
        const int k1 = static_cast<int>(std::lround(150 + 20 * std::sin(angle)));
        for (int r = 0; r < HOLO; ++r)
            for (int c = 0; c < HOLO; ++c) {
                const double carrier = -2.0 * std::numbers::pi * (double(k0) * r + double(k1) * c) / HOLO;
                const double phase = 2.0 * std::exp(-((r - 500.0) * (r - 500.0) + (c - 540.0) * (c - 540.0)) / 40000.0);
                const double re = std::cos(carrier) + 0.5 * std::cos(phase);
                const double im = std::sin(carrier) + 0.5 * std::sin(phase);
                pixels[r * HOLO + c] = static_cast<unsigned char>(std::lround(100.0 * (re * re + im * im)));
            }
    }
    const zv::annotations::HoloStack record(zv::BandPass1024(150.0, 150.0, 240.0, "BandPass"),
                                            zv::annotations::Annotations());
    return zv::framedata::HoloStack({HOLOGRAMS, HOLO, HOLO}, std::move(data), record);
}

void BM_VolumeGenerator_100x1024(benchmark::State& state)
{
    const auto holograms = stack();
    zv::algochain::VolumeGenerator generator(settings(), 1);
    for (auto _ : state) {
        generator.run(holograms);
        benchmark::DoNotOptimize(generator.processing());
    }
    state.SetBytesProcessed(static_cast<long long>(ROAD_BYTES * state.iterations()));
    const auto result = std::get<0>(generator.getResult());
    state.counters["kept"] = result.annotations().unwrappedHologramCount().value();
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
    for (auto _ : state) {
        auto volumes = chain(fields);
        benchmark::DoNotOptimize(volumes);
    }
}

/// FFTW's part of the road.
void BM_GeneratorFftwFloor_100x1024(benchmark::State& state)
{
    fftwf_init_threads();
    fftwf_plan_with_nthreads(static_cast<int>(std::thread::hardware_concurrency()));
    fftwf_complex* big = fftwf_alloc_complex(HOLO_PIXELS);
    fftwf_complex* small = fftwf_alloc_complex(FIELD_PIXELS);
    fftwf_complex* volume = fftwf_alloc_complex(VOXELS);
    const fftwf_plan forward = fftwf_plan_dft_2d(HOLO, HOLO, big, big, FFTW_FORWARD, plannerFlags());
    const fftwf_plan backward = fftwf_plan_dft_2d(HOLO, HOLO, big, big, FFTW_BACKWARD, plannerFlags());
    const fftwf_plan fieldInverse = fftwf_plan_dft_2d(FIELD, FIELD, small, small, FFTW_BACKWARD, plannerFlags());
    const fftwf_plan fieldForward = fftwf_plan_dft_2d(FIELD, FIELD, small, small, FFTW_FORWARD, plannerFlags());
    const fftwf_plan inverse3d = fftwf_plan_dft_3d(DEPTH, FIELD, FIELD, volume, volume, FFTW_BACKWARD, plannerFlags());
    std::fill_n(reinterpret_cast<float*>(big), 2 * HOLO_PIXELS, 0.25f);
    std::fill_n(reinterpret_cast<float*>(small), 2 * FIELD_PIXELS, 0.25f);
    std::fill_n(reinterpret_cast<float*>(volume), 2 * VOXELS, 0.25f);
    for (auto _ : state) {
        for (int h = 0; h < HOLOGRAMS; ++h) {
            fftwf_execute(forward);
            fftwf_execute(backward);
            fftwf_execute(fieldInverse);
            fftwf_execute(fieldForward);
        }
        fftwf_execute(inverse3d);
    }
    for (const fftwf_plan plan : {forward, backward, fieldInverse, fieldForward, inverse3d})
        fftwf_destroy_plan(plan);
    fftwf_free(big);
    fftwf_free(small);
    fftwf_free(volume);
}

/// The complex regularisation chain on 512 x 512 x 96 with state.range(0) iterations (the
/// convergence threshold is never met).
void BM_Regularisation_512x512x96(benchmark::State& state)
{
    const int iterations = static_cast<int>(state.range(0));
    const std::array<int, 3> dims{DEPTH, FIELD, FIELD};
    zv::algochain::ProcChainCudaRegularize<float2> chain(dims, 170.0, 520e-9, 1.33, 0.0f, -1, iterations, 128.0, -16,
                                                         10, 0.125, 0.125, false);
    const zv::annotations::RIVol record(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1.9e-7), zv::Distance(1.9e-7), zv::Distance(4e-7)), DEPTH,
        "water", 1.33, 1.33, 1.36, false, false, HOLOGRAMS, 20.0, zv::annotations::Annotations());
    std::unique_ptr<float[]> real(new float[VOXELS]);
    std::unique_ptr<float[]> imaginary(new float[VOXELS]);
    for (std::size_t i = 0; i < VOXELS; ++i) {
        real[i] = 1.33f + 0.01f * std::sin(0.001f * static_cast<float>(i));
        imaginary[i] = 0.0f;
    }
    const zv::framedata::RIVol realVolume(dims, std::move(real), record);
    const zv::framedata::ImagRIVol imaginaryVolume(dims, std::move(imaginary), record);
    for (auto _ : state) {
        auto result = chain(float2{1.33f, 0.0f}, realVolume, imaginaryVolume);
        benchmark::DoNotOptimize(result);
    }
    state.counters["iterations"] = iterations;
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
        printCombinedFloor("Volume generator", "BM_VolumeGenerator_100x1024", "BM_GeneratorFftwFloor_100x1024",
                           "BM_TriadFloor", ROAD_BYTES);
        const auto none = secondsOf("BM_Regularisation_512x512x96/0");
        const auto five = secondsOf("BM_Regularisation_512x512x96/5");
        if (none && five)
            std::printf("Regularisation: %.3f s without iterations, %.3f s per iteration (5 run)\n", *none,
                        (*five - *none) / 5.0);
    }
};

} // namespace

BENCHMARK(BM_TriadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VolumeGenerator_100x1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_BackPropagation_100x512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GeneratorFftwFloor_100x1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Regularisation_512x512x96)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    zv::Cuda::init();
    benchmark::Initialize(&argc, argv);
    GeneratorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
