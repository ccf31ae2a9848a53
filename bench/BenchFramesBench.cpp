// Mode-3 frames of the optical bench at 1024 x 1024 once its object fields are cached (the arm
// turning, 30 holograms a turn): a complex add, a modulus, the noise and a quantisation per pixel.
// Reported as a ratio to the 50 frames per second of a calibration (target at least 2), and as a
// fraction of the triad's bandwidth (bytes: the cached field read, the frame written).
// Run with OMP_WAIT_POLICY=passive.

#include "BandwidthFloor.h"

#include <hardware/testbench/OpticalBench.h>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using namespace zv::devices;

constexpr int SIDE = 1024;
constexpr std::size_t HOLOGRAMS = 30;
constexpr double CALIBRATION_FPS = 50.0;
double framesPerSecond = 0;

void BM_TriadFloor(benchmark::State& state)
{
    zv::bench::triad(state, std::size_t(SIDE) * SIDE * 4);
}

void BM_BenchHologram_1024(benchmark::State& state)
{
    bench::OpticalBench optics;
    auto instrument = optics.state();
    instrument.armRotating = true;
    instrument.laserOn = true;
    instrument.dac = 200;
    optics.setState(instrument);
    CameraFrameRequest request;
    request.mode = CameraMode::Acquisition;
    request.hologramCount = HOLOGRAMS;
    request.exposureMicroseconds = 500;
    request.window = {1, 1, SIDE, SIDE};
    // One turn fills the cache.
    for (std::size_t k = 0; k < HOLOGRAMS; ++k) {
        request.index = k;
        optics.render(request);
    }
    std::size_t index = 0;
    for (auto _ : state) {
        request.index = index++;
        auto frame = optics.render(request);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * SIDE * SIDE * (8 + 1));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

class BenchFramesReporter : public zv::bench::FloorReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        FloorReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.benchmark_name().rfind("BM_BenchHologram", 0) == 0 && run.counters.count("fps"))
                framesPerSecond = run.counters.at("fps").value;
    }
    void Finalize() override
    {
        FloorReporter::Finalize();
        std::printf("Bench mode-3 frames: %.1f per second, %.2f x the %.0f fps calibration rate (target >= 2)\n",
                    framesPerSecond, framesPerSecond / CALIBRATION_FPS, CALIBRATION_FPS);
    }
};

} // namespace

BENCHMARK(BM_TriadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BenchHologram_1024)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BenchFramesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
