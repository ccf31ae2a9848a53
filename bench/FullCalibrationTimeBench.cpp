// One full calibration on the emulated instrument and its optical bench (256 x 256 holograms, the
// bench's truth away from its defaults, the delay provider at zero), from the set-up to the
// calibrated check, against the time the arm takes for 8 turns at the main mirror correction's
// configured speed. Counters: seconds, turns_ratio (the calibration's wall time over those 8
// turns) and succeeded (1 when the calibration reported its result, 0 after an error). The
// emulated camera runs at the full calibration's frame rate, so that a turn of the coupled arm
// lasts as long as the host takes to analyse its holograms. Run with OMP_WAIT_POLICY=passive, as
// scripts/test runs the tests: spinning OpenMP workers of the host's analysis take the cores the
// emulated camera and control unit need (84 to 117 s spinning, 20 to 33 s passive, on a shared
// machine at 100 frames per second).

#include <devices/testing/EmulatedInstrumentFixture.h>
#include <devices/testing/FullCalibrationBench.h>
#include <devices/testing/Tm1GlobalBench.h>

#include <definitions/sarnik/appsettings.h>
#include <devices/impls/CalibrationHelper.h>
#include <devices/support/HologramsAnalyser.h>
#include "impls/Morvane_P.h"
#include <devices/state/calibration/FullCalibrationState.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testing/EventLoop.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/TState.h>

#include <QFinalState>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace zv::devices;

constexpr int HOLOGRAM = 256;
constexpr double TURNS = 8;
// The calibrated check's arm speed, as the full calibration's test on the bench turns it.
constexpr double CHECK_SPEED = 0.1;

void BM_FullCalibrationOnTheBench(benchmark::State& state)
{
    const zv::test::ScopedEnv planner("ZV_FFTW_PLANNER", "estimate");
    zv::Configuration configuration = test::fullCalibrationConfiguration();
    const double turnsSeconds = TURNS / configuration.calibration.tm1Global.armRevPerSec;
    double seconds = 0;
    int succeeded = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh instrument each time: the OPD's zero found by the first run would be kept.
        test::EmulatedInstrument instrument(configuration, nullptr, 1000, HOLOGRAM,
                                            test::fullCalibrationCameraController());
        test::prepareFullCalibrationBench(instrument);
        test::perturbFullCalibrationTruth(instrument.bench());
        const auto analyser = test::benchAnalyser(instrument, HOLOGRAM);
        std::atomic<bool> abort{false};
        zv::test::RecordingDelayProvider delays;
        auto helper = std::make_shared<CalibrationHelper>(&instrument.camera(), &instrument.control(), configuration,
                                                          abort, *analyser, CHECK_SPEED, &delays);
        zv::test::TemporaryDir folder;
        zv::appConfig::AppConfig appConfig((folder / "appConfig.xml").string());
        Morvane_P device(nullptr, appConfig, [] { return zv::BandPass1024(4, 4, 2, "BP"); });
        zv::TraceableStateMachine machine(QStringLiteral("calibrationMachine"));
        auto* calibration = new state::calibstate::FullCalibrationState(&machine);
        auto* done = new QFinalState(&machine);
        calibration->setup(device);
        calibration->setupSubStates(helper);
        machine.setInitialState(calibration);
        calibration->addTransition(calibration, &QState::finished, done);
        bool reported = false;
        QObject::connect(calibration, &state::calibstate::FullCalibrationState::calibrationFinished,
                         [&reported](calibration::CalibId, zv::CalibrationQuality) { reported = true; });
        bool stopped = false;
        QObject::connect(&machine, &QStateMachine::finished, [&stopped] { stopped = true; });
        helper->resetCalibrationFuture();
        state.ResumeTiming();

        const auto start = Clock::now();
        machine.start();
        const bool ended = testing::processEventsUntil([&stopped] { return stopped; }, 600s);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();

        state.PauseTiming();
        if (!ended) {
            state.SkipWithError("the calibration did not end within 10 minutes");
            break;
        }
        succeeded += reported ? 1 : 0;
        ++runs;
        state.ResumeTiming();
    }
    if (runs == 0)
        return;
    state.counters["seconds"] = seconds / runs;
    state.counters["turns_ratio"] = seconds / runs / turnsSeconds;
    state.counters["succeeded"] = static_cast<double>(succeeded) / runs;
}

BENCHMARK(BM_FullCalibrationOnTheBench)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
