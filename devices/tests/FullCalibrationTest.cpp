// The full calibration state on the emulated instrument behind the optical bench: the real steps
// through the instrument's calibration helper on this thread as device thread, the state in a
// machine of the test's own that enters it on go() and returns to "idle" at its end, and the
// diagnostics in a temporary SQLite recording read back with the sqlite3 shell.

#include "CalibrationRunFixture.h"
#include "CalibrationStepRunner.h"
#include <devices/testing/EmulatedInstrumentFixture.h>
#include <devices/testing/FullCalibrationBench.h>
#include "CellsInView.h"
#include "FullTurnFixture.h"

#include <definitions/BandPass1024.h>
#include <definitions/sarnik/appsettings.h>
#include <devices/UserErrors.h>
#include <devices/impls/CalibrationHelper.h>
#include "impls/Morvane_P.h"
#include <devices/state/calibration/CalibrationErrorState.h>
#include <devices/state/calibration/FullCalibrationState.h>
#include <devices/state/calibration/FullCalibrationStates.h>
#include <framestore/serialization/SerializeTiff.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/EventLoop.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/TState.h>

#include <QFutureWatcher>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::calibstate::FullCalibrationState;

/// A full calibration in its own machine over the instrument of StepsOnInstrument.
class FullCalibrationOnTheBench : public ::testing::Test
{
protected:
    static constexpr int side = 256;

    FullCalibrationOnTheBench()
        : configuration(fullCalibrationConfiguration()),
          instrument(configuration, nullptr, 1000, side, fullCalibrationCameraController()),
          analyser(HologramsAnalyser::Dimensions{side, side}, HologramsAnalyser::Dimensions{side / 2, side / 2}, 1.0f,
                   [] { return BandPass1024(side / 4.0, side / 4.0, 20, "BP"); }),
          appConfig((folder / "appConfig.xml").string()),
          device(nullptr, appConfig, [] { return BandPass1024(4, 4, 2, "BP"); }),
          machine(QStringLiteral("calibrationMachine")), idle(new zv::TraceableState(QStringLiteral("idle"), &machine)),
          state(new FullCalibrationState(&machine))
    {
        prepareFullCalibrationBench(instrument);
        delays.hook = [this] { settle(); };
        // The check's turns at a slow speed: its patience for a full-turn signal grows with the turn's
        // time, and the emulated arm's turn is 30 frames, which a loaded machine renders slowly.
        helper = std::make_shared<CalibrationHelper>(&instrument.camera(), &instrument.control(), configuration, abort,
                                                     analyser, 0.1, &delays);
        state->setup(device);
        state->setupSubStates(helper);
        machine.setInitialState(idle);
        idle->addTransition(&trigger, &Trigger::go, state);
        state->addTransition(state, &QState::finished, idle);
        QObject::connect(state, &FullCalibrationState::calibrationError,
                         [this](bool connectionLost, const ZVError& error) {
                             outcome = "error";
                             lost = connectionLost;
                             problem = error.problem;
                         });
        QObject::connect(state, &FullCalibrationState::calibrationFinished,
                         [this](calibration::CalibId id, zv::CalibrationQuality reported) {
                             outcome = "finished";
                             finishedId = id;
                             quality = reported;
                         });
        // As the microscope does after a failure: one white-light image for the diagnostics.
        QObject::connect(state, &FullCalibrationState::askForWhiteLight, [this] {
            ++whiteLightRequests;
            state->newWhiteLight(whiteLight);
        });
        unsigned char* pixels = whiteLight.data();
        for (std::size_t k = 0; k < whiteLight.elementCount(); ++k)
            pixels[k] = static_cast<unsigned char>(k * 7 % 251);
        machine.start();
        EXPECT_TRUE(testing::processEventsUntil([this] { return idle->active(); }, 10s));
    }

    ~FullCalibrationOnTheBench() override { machine.stop(); }

    /// What the steps' waits do: the unit has taken every command and a frame after them has passed.
    void settle()
    {
        instrument.sync();
        instrument.dropFrame();
    }

    /// Moves the bench's spot far from the only search vector's walk, both ways, and off the frame.
    void spotOutOfReach()
    {
        auto truth = instrument.bench().truth();
        truth.tm1Constant = {-1.5, 1.5};
        instrument.bench().setTruth(truth);
    }

    /// One run; waits until the state is left. beforeStart runs once the run's future is in place.
    void run(const std::function<void()>& beforeStart = {})
    {
        outcome.clear();
        helper->resetCalibrationFuture();
        watcher = std::make_unique<QFutureWatcher<void>>();
        futureFinishes = 0;
        QObject::connect(watcher.get(), &QFutureWatcher<void>::finished, [this] { ++futureFinishes; });
        watcher->setFuture(helper->calibrationFutureInterface()->future());
        if (beforeStart)
            beforeStart();
        emit trigger.go();
        ASSERT_TRUE(testing::processEventsUntil([this] { return !outcome.empty() && idle->active(); }, 900s));
        // The watcher's report is queued.
        testing::processEventsUntil([this] { return futureFinishes > 0; }, 5s);
    }

    zv::test::ScopedEnv planner{"ZV_FFTW_PLANNER", "estimate"};
    Configuration configuration;
    EmulatedInstrument instrument;
    HologramsAnalyser analyser;
    std::atomic<bool> abort{false};
    InstrumentDelays delays;
    std::shared_ptr<CalibrationHelper> helper;
    zv::test::TemporaryDir folder;
    zv::appConfig::AppConfig appConfig;
    Morvane_P device;
    Trigger trigger;
    zv::TraceableStateMachine machine;
    zv::TraceableState* idle;
    FullCalibrationState* state;
    std::unique_ptr<QFutureWatcher<void>> watcher;
    PlaneData<unsigned char> whiteLight{12, 16};

    std::string outcome;
    calibration::CalibId finishedId;
    std::optional<zv::CalibrationQuality> quality;
    bool lost = false;
    std::string problem;
    int futureFinishes = 0;
    int whiteLightRequests = 0;
};

/// The image an entry holds: Base64, then one zlib stream, then a TIFF.
PlaneData<unsigned char> decodeWhiteLight(const std::string& entry)
{
    const QByteArray stream = QByteArray::fromBase64(QByteArray::fromStdString(entry));
    EXPECT_GE(stream.size(), 2);
    // A zlib stream (RFC 1950): deflate with a 32 K window, header check multiple of 31.
    if (stream.size() >= 2) {
        EXPECT_EQ(static_cast<unsigned char>(stream[0]) & 0x0f, 8);
        EXPECT_EQ(((static_cast<unsigned char>(stream[0]) << 8) | static_cast<unsigned char>(stream[1])) % 31, 0);
    }
    // qUncompress wants the expected size in front; an upper bound does.
    QByteArray framed(4, '\0');
    const quint32 bound = 1u << 24;
    framed[0] = static_cast<char>((bound >> 24) & 0xff);
    framed[1] = static_cast<char>((bound >> 16) & 0xff);
    framed[2] = static_cast<char>((bound >> 8) & 0xff);
    framed[3] = static_cast<char>(bound & 0xff);
    const QByteArray tiff = qUncompress(framed + stream);
    EXPECT_FALSE(tiff.isEmpty());
    auto [data, dims] = zv::framedata::SerializeTiff<unsigned char, 2>().unserialize(tiff);
    PlaneData<unsigned char> image(dims[0], dims[1]);
    std::copy(data, data + image.elementCount(), image.data());
    delete[] data;
    return image;
}

TEST_F(FullCalibrationOnTheBench, ASpotOutOfReachFailsTwiceWithTheFutureCompletedAndOneWhiteLightEntryEach)
{
    // The entries are numbered over the process.
    if (!zv::test::inFreshProcess({}, 600s))
        return;
    DiagnosticsFile diagnostics;
    zv::test::LogCapture log;
    spotOutOfReach();
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        run();
        EXPECT_EQ(outcome, "error");
        // Neither walk of the main mirror brings the spot into the frame.
        EXPECT_EQ(problem, IlluminationBeamLost().problem);
        EXPECT_FALSE(lost);
        EXPECT_TRUE(helper->calibrationFutureInterface()->isFinished());
        EXPECT_EQ(futureFinishes, 1);
        EXPECT_EQ(whiteLightRequests, attempt);
        EXPECT_FALSE(log.contains("Full calibration.................... done."));
    }
    EXPECT_EQ(log.matching("Saving whitelight into diag file.").size(), 2u);
    const auto rows = diagnostics.rows();
    for (const std::string name : {"whitelight_calib_failure_1", "whitelight_calib_failure_2"}) {
        SCOPED_TRACE(name);
        const PlaneData<unsigned char> image = decodeWhiteLight(DiagnosticsFile::valueOf(rows, name));
        ASSERT_EQ(image.width(), whiteLight.width());
        ASSERT_EQ(image.height(), whiteLight.height());
        EXPECT_TRUE(std::equal(image.data(), image.data() + image.elementCount(), whiteLight.data()));
    }
    EXPECT_FALSE(DiagnosticsFile::has(rows, "whitelight_calib_failure_3"));
}

TEST_F(FullCalibrationOnTheBench, RecoversTheBenchsTruthAndPassesItsCheckWithQualityBad)
{
    const zv::test::ScopedLogLevel debug("Devices", spdlog::level::debug);
    zv::test::LogCapture log;
    perturbFullCalibrationTruth(instrument.bench());
    const calibration::CalibId before = helper->calibrations().currentCalibId();

    // The progress as the unit sees it: every step sends a command after setting its value.
    std::mutex mutex;
    std::vector<int> progress;
    QFutureInterface<void>* future = nullptr;
    const auto followProgress = [&] {
        future = helper->calibrationFutureInterface();
        instrument.unit().setLineObserver([&](const std::string&) {
            const int value = future->progressValue();
            std::lock_guard lock(mutex);
            if (progress.empty() || progress.back() != value)
                progress.push_back(value);
        });
    };
    // The bench's optimum where the Dynamic DAC step meets it: at its first pause, in the camera mode
    // it chose, with the arm, the mirrors and the optical path as the steps before left them; and
    // whether the first range's brightest end, 10 below the level the unit reported, is too bright
    // there at the lowest gain.
    std::optional<std::uint64_t> optimum;
    bool firstMinimumIntolerable = false;
    const std::uint64_t level = instrument.control().laser().storedResistance();
    delays.hook = [&] {
        settle();
        if (!optimum && helper->calibrationFutureInterface()->progressValue() == 7) {
            optimum = dacOptimum(instrument, configuration);
            firstMinimumIntolerable = intolerablyBright(instrument, configuration, level - 10);
        }
    };
    // The check's own future, as the acquisition window watches it: its step starts it and ends it.
    QFutureWatcher<void> checkWatcher;
    int checkStarts = 0;
    int checkFinishes = 0;
    QObject::connect(&checkWatcher, &QFutureWatcher<void>::started, [&checkStarts] { ++checkStarts; });
    QObject::connect(&checkWatcher, &QFutureWatcher<void>::finished, [&checkFinishes] { ++checkFinishes; });
    checkWatcher.setFuture(helper->calibrationCheckFutureInterface()->future());
    run(followProgress);
    instrument.unit().setLineObserver(nullptr);
    delays.hook = [this] { settle(); };
    ASSERT_EQ(outcome, "finished") << problem;
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    }
    EXPECT_EQ(futureFinishes, 1);
    EXPECT_TRUE(helper->calibrationFutureInterface()->isFinished());
    EXPECT_TRUE(log.contains("Device is calibrated", spdlog::level::info));
    EXPECT_TRUE(log.contains("Full calibration.................... done.", spdlog::level::info));
    EXPECT_TRUE(helper->calibrationCheckFutureInterface()->isFinished());
    EXPECT_TRUE(testing::processEventsUntil([&checkFinishes] { return checkFinishes > 0; }, 10s));
    EXPECT_EQ(checkStarts, 1);
    EXPECT_EQ(checkFinishes, 1);
    EXPECT_EQ(whiteLightRequests, 0);
    ASSERT_TRUE(quality.has_value());
    EXPECT_EQ(*quality, zv::CalibrationQuality::Bad);

    // A new calibration, current and reported.
    EXPECT_NE(finishedId, before);
    EXPECT_TRUE(finishedId.isValid());
    EXPECT_EQ(helper->calibrations().currentCalibId(), finishedId);
    const CalibRoiParams stored = helper->calibrations().getCalib(finishedId);

    // The main mirror's path, orders 0 to 2, each within 5 % of the order's largest coefficient. The
    // mirror's y is wired against the bench's.
    const auto truth = instrument.bench().truth();
    const auto& tm1 = stored.tm1Calib;
    ASSERT_GE(tm1.cosX().size(), 3u);
    ASSERT_GE(tm1.sinX().size(), 2u);
    const double largest0 = std::max(std::abs(truth.tm1Constant[0]), std::abs(truth.tm1Constant[1]));
    EXPECT_NEAR(tm1.cosX()[0], truth.tm1Constant[0], 0.05 * largest0);
    EXPECT_NEAR(tm1.cosY()[0], -truth.tm1Constant[1], 0.05 * largest0);
    for (std::size_t order = 1; order <= 2; ++order) {
        SCOPED_TRACE(order);
        const auto& c = truth.tm1Cos[order - 1];
        const auto& s = truth.tm1Sin[order - 1];
        const double largest = std::max({std::abs(c[0]), std::abs(c[1]), std::abs(s[0]), std::abs(s[1])});
        EXPECT_NEAR(tm1.cosX()[order], c[0], 0.05 * largest);
        EXPECT_NEAR(tm1.cosY()[order], -c[1], 0.05 * largest);
        EXPECT_NEAR(tm1.sinX()[order - 1], s[0], 0.05 * largest);
        EXPECT_NEAR(tm1.sinY()[order - 1], -s[1], 0.05 * largest);
    }

    // The best OPD position at the search's arm position.
    const double theta = 2.0 * M_PI * configuration.calibration.opdSearchPos / configuration.control.ticks;
    EXPECT_NEAR(stored.opdPos, instrument.bench().opdStar(theta), 2.0);
    EXPECT_FALSE(stored.opdTraj.empty());

    // The laser's range holds the bench's optimum, with a gain for every value of it. The bench is
    // bright: at the lowest gain the first range is too bright, so the step searched its range anew
    // from the first range's brightest end, towards dimmer values in steps of two: the range starts at
    // the optimum, or at the value above it when the optimum lies off that grid.
    const auto& global = helper->calibrations().calibGlobalParams();
    ASSERT_TRUE(optimum.has_value());
    EXPECT_TRUE(firstMinimumIntolerable);
    EXPECT_GT(*optimum, level + 10);
    EXPECT_TRUE(log.contains("Minimum gain tuning limit reached, recompute allowed dac range", spdlog::level::debug));
    EXPECT_LE(global.dacStart, *optimum + 1);
    EXPECT_GE(global.dacEnd, *optimum);
    for (std::uint64_t dac = global.dacStart; dac <= global.dacEnd; ++dac) {
        SCOPED_TRACE(dac);
        ASSERT_EQ(global.dacGainLut.count(dac), 1u);
        EXPECT_GE(global.dacGainLut.at(dac), 0.0);
        EXPECT_LE(global.dacGainLut.at(dac), 1.0);
    }
}

TEST_F(FullCalibrationOnTheBench, WithCellsInFocusTheCarrierIsFoundAndTheCalibrationSucceeds)
{
    // One full calibration per process.
    if (!zv::test::inFreshProcess())
        return;
    // The run commands' bench with cells in focus where the stage stands, as an acquisition's
    // first location has them.
    zv::test::LogCapture log;
    auto& bench = instrument.bench();
    perturbFullCalibrationTruth(bench);
    bench::givePathAcrossField(bench);
    bench.setSample(cellsInView());
    bench.setStagePosition({0.0, 0.0, bench.truth().sampleFocusZ});
    run();
    ASSERT_EQ(outcome, "finished") << problem;
    EXPECT_TRUE(log.contains("Device is calibrated", spdlog::level::info));
    // The carrier over the turn circles the reference's carrier, (88, 88) on 256 x 256 holograms.
    const auto& bandPass = helper->bandPass();
    EXPECT_NEAR(bandPass[0], 88.0, 1.5);
    EXPECT_NEAR(bandPass[1], 88.0, 1.5);
}

} // namespace
} // namespace zv::devices::test
