// The tomography road against the floor of the work it cannot avoid, measured in one run:
// - 100 holograms of 1024 x 1024 through the Rytov chain to 512 x 512 fields, against FFTW's
//   transforms of the road (per hologram the forward and the inverse 1024 x 1024 transforms of
//   the carrier and fringe-quality steps and the inverse 512 x 512 of the demodulation) plus the
//   bytes every hologram must move (its 8-bit upload, its complex samples written once, the three
//   field planes and the complex field written and read back) at the triad's bandwidth;
// - one regularisation iteration's element-wise steps on 96 x 512 x 512 (window, band-pass with its
//   cached mask, constraint, convergence count) against the triad: each step reads and writes its
//   arrays once.
// FFTW runs with the planner ZV_FFTW_PLANNER names (measure by default) and one thread per
// hardware thread, as the GPU layer's host back-end does. OMP_WAIT_POLICY=passive keeps idle
// OpenMP workers from spinning through the FFTW phases.

#include "RingHolograms.h"
#include "BandwidthFloor.h"
#include "FftwPlannerFlags.h"

#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/ri_reconstruction/ProcCountUnconvergedPixels.h>
#include <algochain/proc/ri_reconstruction/ProcCylinderTukeyWindow.h>
#include <algochain/proc/ri_reconstruction/ProcLocalConstraint.h>
#include <algochain/proc/ri_reconstruction/ProcSyntheticBandPassMask.h>
#include <algochain/procchain/ProcChainRytovMulti.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using zv::bench::destroyDirectly;
using zv::bench::planDirectly;
using zv::bench::plannerFlags;

constexpr int HOLOGRAMS = 100;
constexpr int HOLO = zv::bench::RING_HOLOGRAM_SIZE;
constexpr int FIELD = 512;
constexpr std::size_t HOLO_PIXELS = std::size_t(HOLO) * HOLO;
constexpr std::size_t FIELD_PIXELS = std::size_t(FIELD) * FIELD;
/// Bytes one hologram moves at the least: upload, complex samples, three float planes written and
/// read, the complex field written and copied back.
constexpr double BYTES_PER_HOLOGRAM = HOLO_PIXELS * (1.0 + 8.0) + FIELD_PIXELS * (3 * 2 * 4.0 + 2 * 8.0);

constexpr int DEPTH = 96;
constexpr int SIDE = 512;
constexpr std::size_t VOXELS = std::size_t(DEPTH) * SIDE * SIDE;
/// Window: in, window, out; band-pass: current, reference, mask, out; constraint: in, out; count:
/// two arrays.
constexpr double BYTES_PER_VOXEL = (8 + 4 + 8) + (8 + 8 + 1 + 8) + (8 + 8) + (8 + 8);

std::vector<zv::PlaneData<unsigned char>> holograms()
{
    std::vector<zv::PlaneData<unsigned char>> planes;
    for (int h = 0; h < HOLOGRAMS; ++h) {
        zv::PlaneData<unsigned char> plane(HOLO, HOLO);
        unsigned char* pixels = plane.data();
        zv::bench::ringHologram(pixels, h, HOLOGRAMS);
        planes.push_back(plane);
    }
    return planes;
}

void BM_RytovChain_100x1024(benchmark::State& state)
{
    const auto planes = holograms();
    zv::algochain::ProcChainRytovMulti chain(20, 1, HOLO, HOLO, FIELD, FIELD, 0.0625f, 0);
    const std::array<double, 3> bandpass{150.0, 150.0, 240.0};
    // Planned and measured before the timing: the tables show the steady state.
    benchmark::DoNotOptimize(chain.run(planes, bandpass));
    zv::gpu::waitForFftPlanner(std::chrono::hours(2));
    for (auto _ : state) {
        auto fields = chain.run(planes, bandpass);
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(static_cast<long long>(BYTES_PER_HOLOGRAM * HOLOGRAMS * state.iterations()));
}

/// FFTW's part of the road: per hologram two 1024 x 1024 and one 512 x 512 transform.
void BM_RytovFftwFloor_100x1024(benchmark::State& state)
{
    fftwf_complex* big = fftwf_alloc_complex(HOLO_PIXELS);
    fftwf_complex* small = fftwf_alloc_complex(FIELD_PIXELS);
    const fftwf_plan forward =
        planDirectly([&] { return fftwf_plan_dft_2d(HOLO, HOLO, big, big, FFTW_FORWARD, plannerFlags()); });
    const fftwf_plan backward =
        planDirectly([&] { return fftwf_plan_dft_2d(HOLO, HOLO, big, big, FFTW_BACKWARD, plannerFlags()); });
    const fftwf_plan field =
        planDirectly([&] { return fftwf_plan_dft_2d(FIELD, FIELD, small, small, FFTW_BACKWARD, plannerFlags()); });
    std::fill_n(reinterpret_cast<float*>(big), 2 * HOLO_PIXELS, 0.25f);
    std::fill_n(reinterpret_cast<float*>(small), 2 * FIELD_PIXELS, 0.25f);
    for (auto _ : state)
        for (int h = 0; h < HOLOGRAMS; ++h) {
            fftwf_execute(forward);
            fftwf_execute(backward);
            fftwf_execute(field);
        }
    destroyDirectly(forward, backward, field);
    fftwf_free(big);
    fftwf_free(small);
}

void BM_RegularisationIteration_96x512x512(benchmark::State& state)
{
    const std::array<int, 3> dims{DEPTH, SIDE, SIDE};
    DeviceVectorWrapper<float2> object(VOXELS, make_float2(0.01f, -0.002f));
    DeviceVectorWrapper<float2> previous(VOXELS, make_float2(0.0f, 0.0f));
    const DeviceVectorWrapper<float2> measured(VOXELS, make_float2(1.0f, 0.5f));
    const ProcCylinderTukeyWindow window(dims, 200.0, -40, 40, 0.2, 0.2);
    const ProcSyntheticBandPassMask bandpass(dims, 100.0, 0.532, 1.337, true);
    const ProcLocalConstraint<local_constraint::NonNegativityNoImaginaryPart> constraint;
    const ProcCountUnconvergedPixels<float2> count(make_float2(1e-4f, 0.0f));
    const std::array<double, 3> spacing{0.2, 0.1, 0.1};
    bandpass.apply(object.data(), object.data(), measured.data(), spacing, 60.0); // builds the mask
    int unconverged = 0;
    const int n = static_cast<int>(VOXELS);
    for (auto _ : state) {
        window.apply(object.data(), object.data());
        bandpass.apply(object.data(), object.data(), measured.data(), spacing, 60.0);
        constraint.apply(object.data(), object.data(), n);
        count.apply(&unconverged, object.data(), previous.data(), n);
        benchmark::DoNotOptimize(unconverged);
    }
    state.SetBytesProcessed(static_cast<long long>(BYTES_PER_VOXEL * VOXELS * state.iterations()));
}

void BM_TriadFloor(benchmark::State& state)
{
    zv::bench::triad(state, VOXELS);
}

/// The triad report, then the chain against its combined floor: FFTW time plus its bytes at the
/// triad's bandwidth.
class RytovReporter : public zv::bench::FloorReporter
{
public:
    void Finalize() override
    {
        FloorReporter::Finalize();
        printCombinedFloor("Rytov chain", "BM_RytovChain_100x1024", "BM_RytovFftwFloor_100x1024", "BM_TriadFloor",
                           BYTES_PER_HOLOGRAM * HOLOGRAMS);
    }
};

} // namespace

BENCHMARK(BM_TriadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RytovChain_100x1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RytovFftwFloor_100x1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RegularisationIteration_96x512x512)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RytovReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
