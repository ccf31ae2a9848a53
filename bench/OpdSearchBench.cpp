// The calibration helper's exhaustive OPD search over ±20 positions on the emulated instrument and
// its optical bench (256 x 256 holograms, the delay provider at zero, no mirror settling time),
// against one fringe-quality run on a frame of the same size measured in the same run. Counters:
// ms_per_position, unit_lines_per_position (command lines the emulated unit accepted) and
// estimator_ratio (time per position over one estimator run). ZV_FFTW_PLANNER chooses the planner.

#include <devices/testing/EmulatedInstrumentFixture.h>

#include <devices/impls/CalibrationHelper.h>
#include <devices/support/HologramsAnalyser.h>
#include <devices/utils/FringeQualityEstimator.h>

#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/RecordingDelayProvider.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using namespace zv::devices;

constexpr int HALF_RANGE = 20;
constexpr int HOLOGRAM = 256;

void BM_OpdExhaustiveSearch(benchmark::State& state)
{
    zv::Configuration configuration = test::instrumentConfiguration();
    configuration.control.opdMemsDampeningMs = 0;
    test::EmulatedInstrument instrument(configuration, nullptr, 1000, HOLOGRAM);
    auto truth = instrument.bench().truth();
    truth.opdZeroOffset = 0;
    truth.opdConstant = 520;
    truth.opdCos = 0;
    truth.opdSin = 0;
    instrument.bench().setTruth(truth);
    instrument.control().laser().setLaser(1);
    instrument.control().laser().setTemporaryResistance(200);
    instrument.camera().setMode(CameraMode::Acquisition);
    instrument.camera().setCapture(true);
    HologramsAnalyser analyser({1024, 1024}, {512, 512}, 1.0f,
                               [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    std::atomic<bool> abort{false};
    zv::test::RecordingDelayProvider delays;
    auto helper = std::make_shared<CalibrationHelper>(&instrument.camera(), &instrument.control(), configuration, abort,
                                                      analyser, 0.5, &delays);

    // The peer: one estimator run on a frame of the camera.
    auto& estimator = helper->fringeQualityEstimator();
    const auto frame = instrument.camera().waitForImage();
    estimator.run(frame.data());
    constexpr int reps = 20;
    const auto peerStart = Clock::now();
    for (int i = 0; i < reps; ++i)
        benchmark::DoNotOptimize(estimator.run(frame.data()));
    const double estimatorSeconds = std::chrono::duration<double>(Clock::now() - peerStart).count() / reps;

    double seconds = 0;
    std::size_t lines = 0;
    std::size_t positions = 0;
    for (auto _ : state) {
        instrument.sync();
        instrument.unit().clear();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(helper->opdExhaustiveSearchAroundOpd(520, HALF_RANGE));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        instrument.sync();
        for (const auto& line : instrument.unit().lines())
            lines += line != "PINGHOST";
        positions += 2 * HALF_RANGE;
    }
    const double perPosition = seconds / static_cast<double>(positions);
    state.counters["ms_per_position"] = 1e3 * perPosition;
    state.counters["unit_lines_per_position"] = static_cast<double>(lines) / static_cast<double>(positions);
    state.counters["estimator_ratio"] = perPosition / estimatorSeconds;
}

BENCHMARK(BM_OpdExhaustiveSearch)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
