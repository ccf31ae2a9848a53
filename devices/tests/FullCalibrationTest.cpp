// The full calibration state on the emulated instrument behind the optical bench: the real steps
// through the instrument's calibration helper on this thread as device thread, the state in a
// machine of the test's own that enters it on go() and returns to "idle" at its end, and the
// diagnostics in a temporary SQLite recording read back with the sqlite3 shell.

#include "CalibrationRunFixture.h"
#include "CalibrationStepRunner.h"
#include "EmulatedInstrumentFixture.h"
#include "FullTurnFixture.h"

#include <definitions/BandPass1024.h>
#include <definitions/sarnik/appsettings.h>
#include <devices/UserErrors.h>
#include <devices/impls/CalibrationHelper.h>
#include <devices/impls/Morvane_P.h>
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
#include <testsupport/TemporaryDir.h>
#include <zvtools/TState.h>

#include <QFutureWatcher>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::calibstate::FullCalibrationState;

/// Mirror gains and a walk as the main mirror's step needs them on a small frame, and an OPD range
/// the floating origin can scan.
Configuration benchConfiguration()
{
    Configuration configuration = instrumentConfiguration();
    auto& mirror = configuration.calibration.mems[0];
    mirror.px = 0.002;
    mirror.py = 0.002;
    mirror.stable = 0.08;
    mirror.memsSwap = 0;
    mirror.memsSignY = -1;
    configuration.calibration.wavySearchSpotThreshold = 1000;
    configuration.calibration.searchSpeed = 0.004;
    configuration.control.opdLimit = 2000;
    SearchVector vector(Vec2D(1.0, 0.0), 0.2);
    vector.start = Vec2D(0.0, 0.0);
    vector.armPos = 0;
    vector.oscAmp = 0.02;
    configuration.calibration.searchVectors = {vector};
    return configuration;
}

/// A full calibration in its own machine over the instrument of StepsOnInstrument.
class FullCalibrationOnTheBench : public ::testing::Test
{
protected:
    static constexpr int side = 256;

    FullCalibrationOnTheBench()
        : configuration(benchConfiguration()), instrument(configuration, nullptr, 1000, side),
          analyser(HologramsAnalyser::Dimensions{side, side}, HologramsAnalyser::Dimensions{side / 2, side / 2}, 1.0f,
                   [] { return BandPass1024(side / 4.0, side / 4.0, 20, "BP"); }),
          appConfig((folder / "appConfig.xml").string()),
          device(nullptr, appConfig, [] { return BandPass1024(4, 4, 2, "BP"); }),
          machine(QStringLiteral("calibrationMachine")), idle(new zv::TraceableState(QStringLiteral("idle"), &machine)),
          state(new FullCalibrationState(&machine))
    {
        delays.hook = [this] {
            instrument.sync();
            instrument.dropFrame();
        };
        helper = std::make_shared<CalibrationHelper>(&instrument.camera(), &instrument.control(), configuration, abort,
                                                     analyser, 0.5, &delays);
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
                         [this](calibration::CalibId, zv::CalibrationQuality) { outcome = "finished"; });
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

    /// Moves the bench's spot far from the only search vector's walk, both ways.
    void spotOutOfReach()
    {
        auto truth = instrument.bench().truth();
        truth.tm1Constant = {-0.6, 0.6};
        instrument.bench().setTruth(truth);
    }

    /// One run; waits until the state is left.
    void run()
    {
        outcome.clear();
        helper->resetCalibrationFuture();
        watcher = std::make_unique<QFutureWatcher<void>>();
        futureFinishes = 0;
        QObject::connect(watcher.get(), &QFutureWatcher<void>::finished, [this] { ++futureFinishes; });
        watcher->setFuture(helper->calibrationFutureInterface()->future());
        emit trigger.go();
        ASSERT_TRUE(testing::processEventsUntil([this] { return !outcome.empty() && idle->active(); }, 300s));
        // The watcher's report is queued.
        testing::processEventsUntil([this] { return futureFinishes > 0; }, 5s);
    }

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
        // The main mirror never brings the spot into the turn: too few lit holograms to correct.
        EXPECT_EQ(problem, Tm1GlobalConvergence().problem);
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

} // namespace
} // namespace zv::devices::test
