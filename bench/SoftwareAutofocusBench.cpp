// The software autofocus's analysis of one turn on the GPU layer's host back-end: the volume
// generator and best-focus finder as the autofocus sets them up (1024 x 1024 holograms, every
// fourth of a turn of 30 reconstructed, 512 x 512 x 192 slices, no regularisation) run on a turn
// the optical bench renders, already preprocessed by the holograms analyser at the POLAR level.
// After the table the analysis time is printed as a fraction of the arm's turn at the autofocus
// speed of 0.5 revolutions per second (2000 ms): below 1 the focus is known before another turn
// could have been recorded. ZV_FFTW_PLANNER chooses the layer's planner; run with
// OMP_WAIT_POLICY=passive.

#include "TestCalibrationHelper.h"

#include <devices/support/HologramsAnalyser.h>
#include <devices/state/Autofocus2StateImpl.h>

#include <cuda/Cuda.h>
#include <cuda/Runtime.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <hardware/testbench/OpticalBench.h>
#include <properties/Quantity.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using zv::devices::HologramsAnalyser;
using zv::devices::state::Autofocus2StateImpl;

constexpr std::size_t SIDE = 1024;
constexpr std::size_t TURN = 30;
constexpr double TURN_MILLISECONDS = 2000.0;

zv::BandPass1024 bandPass()
{
    return zv::BandPass1024(352.0, 352.0, 119.0, "BandPass");
}

/// One turn of the bench's default sample, 6 micrometres above its focus.
std::vector<zv::PlaneData<unsigned char>> benchTurn()
{
    zv::devices::bench::OpticalBench bench;
    auto state = bench.state();
    state.armRotating = true;
    state.laserOn = true;
    state.dac = 200;
    bench.setState(state);
    bench.setStagePosition({0.0, 0.0, bench.truth().sampleFocusZ + 6e-6});
    std::vector<zv::PlaneData<unsigned char>> holograms;
    for (std::size_t k = 0; k < TURN; ++k) {
        zv::devices::CameraFrameRequest request;
        request.mode = zv::devices::CameraMode::Acquisition;
        request.index = k;
        request.hologramCount = TURN;
        request.exposureMicroseconds = 1000;
        request.window = {1, 1, static_cast<int>(SIDE), static_cast<int>(SIDE)};
        holograms.push_back(bench.render(request));
    }
    return holograms;
}

zv::AlgorithmSettings settings()
{
    auto data = zv::makeDefaultReconstructionData();
    data.cameraPixelSize() = zv::ReconstructionData::CameraPixelSize(zv::Distance(5.86e-6), zv::Distance(5.86e-6));
    data.mountingMediumRI().setValue(zv::RIType(1.337));
    return zv::AlgorithmSettings(data, zv::makeDefaultReconstructionSettings(), zv::RegularizationSettings(),
                                 zv::MipSettings());
}

void BM_AutofocusAnalysis_1024(benchmark::State& state, zv::VolumeGeneratorType type)
{
    HologramsAnalyser analyser({SIDE, SIDE}, {SIDE / 2, SIDE / 2}, 1923076.875f, [] { return bandPass(); });
    analyser.reset(HologramsAnalyser::Level::POLAR);
    for (const auto& hologram : benchTurn())
        analyser.addHologram(hologram);
    analyser.closeHologramSet();
    if (analyser.holograms().size() != TURN) {
        state.SkipWithError("the analyser did not keep the turn");
        return;
    }
    auto helper = std::make_shared<zv::devices::test::TestCalibrationHelper>();
    Autofocus2StateImpl impl(nullptr, helper, analyser);
    impl.setupTools(settings(), type);
    benchmark::DoNotOptimize(impl.findFocusOffset(bandPass())); // plans and buffers are made once
    for (auto _ : state)
        benchmark::DoNotOptimize(impl.findFocusOffset(bandPass()));
}

BENCHMARK_CAPTURE(BM_AutofocusAnalysis_1024, GPU, zv::VolumeGeneratorType::GPU)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AutofocusAnalysis_1024, CPU, zv::VolumeGeneratorType::CPU)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/// The console table, then each analysis against the arm's turn.
class TurnReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.aggregate_name.empty())
                m_milliseconds.emplace_back(run.benchmark_name(),
                                            1000.0 * run.real_accumulated_time / static_cast<double>(run.iterations));
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nanalysis of one turn (ms), over the %.0f ms turn at 0.5 rev/s\n", TURN_MILLISECONDS);
        for (const auto& [name, milliseconds] : m_milliseconds)
            std::printf("%-36s %10.1f %6.2f\n", name.c_str(), milliseconds, milliseconds / TURN_MILLISECONDS);
    }

private:
    std::vector<std::pair<std::string, double>> m_milliseconds;
};

} // namespace

int main(int argc, char** argv)
{
    // The analyser's accessors wait for its worker in a local event loop, as on the device thread.
    QCoreApplication app(argc, argv);
    if (zv::Cuda::init() >= 0)
        cudaSetDevice(zv::Cuda::device());
    benchmark::Initialize(&argc, argv);
    TurnReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
