// The single-hologram calibration chains against the floor of the full-image transforms they
// perform, measured in one run on 1024 x 1024 holograms:
// - the optical-path correction chain (a raw hologram from the host): eight transforms per call,
//   three for each of its two full-image convolutions, one forward and one inverse;
// - the calibration-data chain with the path correction (an uploaded hologram): three, one
//   forward and two inverse.
// The floors run FFTW's in-place 1024 x 1024 complex transform that many times. After the table
// each chain's time is printed as a multiple of its floor. FFTW runs with the planner
// ZV_FFTW_PLANNER names (measure by default) and one thread per hardware thread, as the GPU
// layer's host back-end does. OMP_WAIT_POLICY=passive keeps idle OpenMP workers from spinning
// through the FFTW phases.

#include "FftwPlannerFlags.h"

#include <algochain/procchain/ProcChainCudaOPD3.h>
#include <algochain/procchain/ProcChainHoloToGPU.h>
#include <algochain/procchain/ProcChainHologramToCalibData.h>

#include <definitions/algorithm/ReconstructionData.h>
#include <properties/Quantity.h>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int SIDE = 1024;
constexpr int OPD3_TRANSFORMS = 8;
constexpr int CALIB_TRANSFORMS = 3;

/// Fringes of carrier (200, -120) under a visibility envelope centred off the middle.
std::vector<unsigned char> hologram()
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(SIDE) * SIDE);
    for (int r = 0; r < SIDE; ++r) {
        for (int c = 0; c < SIDE; ++c) {
            const double v = std::exp(-((r - 560.0) * (r - 560.0) + (c - 480.0) * (c - 480.0)) / (2 * 150.0 * 150.0));
            const double carrier = std::cos(2.0 * std::numbers::pi * (200.0 * r - 120.0 * c) / SIDE);
            bytes[static_cast<std::size_t>(r) * SIDE + c] =
                static_cast<unsigned char>(std::lround(110 + 90 * v * carrier));
        }
    }
    return bytes;
}

void BM_Opd3Chain_1024(benchmark::State& state)
{
    const zv::algochain::ProcChainCudaOPD3 chain(SIDE, SIDE, {5.5e-6f, 5.5e-6f}, 1.0e7f, false, 20.0f, 4.0f, 20.0f);
    const auto bytes = hologram();
    benchmark::DoNotOptimize(chain(bytes.data()));
    zv::gpu::waitForFftPlanner(std::chrono::hours(2));
    for (auto _ : state)
        benchmark::DoNotOptimize(chain(bytes.data()));
}

void BM_CalibDataChain_1024(benchmark::State& state)
{
    zv::algochain::ProcChainHoloToGPU upload({SIDE, SIDE});
    const zv::algochain::ProcChainHologramToCalibData chain(
        {SIDE, SIDE}, zv::ReconstructionData::CameraPixelSize(zv::Distance(5.5e-6), zv::Distance(5.5e-6)), 1.0e7f,
        false, 8);
    const auto bytes = hologram();
    const float* uploaded = upload(bytes.data());
    benchmark::DoNotOptimize(chain(uploaded, true));
    zv::gpu::waitForFftPlanner(std::chrono::hours(2));
    for (auto _ : state)
        benchmark::DoNotOptimize(chain(uploaded, true));
}

/// count in-place complex SIDE x SIDE transforms of FFTW, alternately forward and inverse.
void fftwFloor(benchmark::State& state, int count)
{
    fftwf_complex* data = fftwf_alloc_complex(static_cast<std::size_t>(SIDE) * SIDE);
    const fftwf_plan forward = zv::bench::planDirectly(
        [&] { return fftwf_plan_dft_2d(SIDE, SIDE, data, data, FFTW_FORWARD, zv::bench::plannerFlags()); });
    const fftwf_plan inverse = zv::bench::planDirectly(
        [&] { return fftwf_plan_dft_2d(SIDE, SIDE, data, data, FFTW_BACKWARD, zv::bench::plannerFlags()); });
    std::fill_n(reinterpret_cast<float*>(data), 2 * SIDE * SIDE, 0.25f);
    for (auto _ : state)
        for (int i = 0; i < count; ++i)
            fftwf_execute(i % 2 == 0 ? forward : inverse);
    zv::bench::destroyDirectly(forward, inverse);
    fftwf_free(data);
}

void BM_Opd3FftwFloor_1024(benchmark::State& state)
{
    fftwFloor(state, OPD3_TRANSFORMS);
}

void BM_CalibDataFftwFloor_1024(benchmark::State& state)
{
    fftwFloor(state, CALIB_TRANSFORMS);
}

BENCHMARK(BM_Opd3Chain_1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Opd3FftwFloor_1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalibDataChain_1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalibDataFftwFloor_1024)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The console table, then each chain's time over its floor's (BM_<X>Chain against BM_<X>FftwFloor).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.aggregate_name.empty())
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nchain time / FFTW floor time\n");
        for (const auto& [name, time] : m_times) {
            const auto at = name.find("Chain_");
            if (at == std::string::npos)
                continue;
            const std::string floorName = name.substr(0, at) + "FftwFloor_" + name.substr(at + 6);
            const auto floor = m_times.find(floorName);
            if (floor != m_times.end() && floor->second > 0)
                std::printf("%-40s %6.2f\n", name.c_str(), time / floor->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
