#include "AlignedBench.h"
#include <devices/testing/EmulatedInstrumentFixture.h>

#include <devices/UserErrors.h>
#include <devices/impls/CalibrationHelper.h>
#include <devices/support/CalibrationsManager.h>
#include <devices/support/HologramsAnalyser.h>
#include <devices/support/ICalibrationError.h>
#include <devices/state/calibration/CalibratedCheckState.h>

#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/EventLoop.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/ScopedEnv.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QStateMachine>
#include <hardware/DeviceEvents.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using calibration::CalibId;
using state::calibstate::CalibratedCheckState;
using Sample = CalibratedCheckState::Sample;

HologramsAnalyser& analyser()
{
    static HologramsAnalyser analyser({256, 256}, {128, 128}, 1.0f,
                                      [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    return analyser;
}

/// The bench aligned to the configuration: the main mirror's path needs no correction, the auxiliary
/// mirrors are where the tables put them, and best coherence lies at the OPD position the
/// calibration holds.
class CheckOnTheBench : public ::testing::Test
{
protected:
    CheckOnTheBench() : instrument(checkConfiguration(), nullptr, 1000, 256), configuration(checkConfiguration())
    {
        alignBench(instrument);
        helper = std::make_shared<CalibrationHelper>(&instrument.camera(), &instrument.control(), configuration, abort,
                                                     analyser(), 0.5, &delays);
        CalibRoiParams params;
        params.opdPos = ALIGNED_OPD;
        id = helper->calibrations().addNewCalib(params, false);
        // Applied before the check, which then sends nothing: the OPD stands where it belongs when
        // the first frame is looked at.
        helper->sendSetRoiCalib(id);
        instrument.sync();
    }

    zv::test::ScopedEnv planner{"ZV_FFTW_PLANNER", "estimate"};
    EmulatedInstrument instrument;
    Configuration configuration;
    std::atomic<bool> abort{false};
    zv::test::RecordingDelayProvider delays;
    std::shared_ptr<CalibrationHelper> helper;
    CalibId id;
};

/// The commands the unit took since the last clear, without its keep-alive pings.
std::vector<std::string> unitLines(EmulatedInstrument& instrument)
{
    instrument.sync();
    std::vector<std::string> lines;
    for (const auto& line : instrument.unit().lines())
        if (line != "PINGHOST" && line.rfind("HS ", 0) != 0)
            lines.push_back(line);
    return lines;
}

bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& start)
{
    return std::any_of(lines.begin(), lines.end(), [&start](const auto& line) { return line.rfind(start, 0) == 0; });
}

TEST_F(CheckOnTheBench, AnAlignedBenchIsCalibratedAndTheCarrierWaveMaximumIsPlaced)
{
    zv::test::LogCapture log;
    helper->carrierWaveMaxPos().reset();
    instrument.unit().clear();
    QFuture<void> check = helper->calibrationCheckFutureInterface()->future();
    EXPECT_NO_THROW(helper->calibrated(id));
    EXPECT_TRUE(check.isFinished());
    EXPECT_EQ(helper->calibrationFutureInterface()->progressValue(), 8);
    EXPECT_TRUE(log.contains("Device is calibrated", spdlog::level::info));
    EXPECT_TRUE(log.contains("Calibration report:\nintensity 1st quartile = ", spdlog::level::info));
    EXPECT_TRUE(log.contains("carrier wave detection\ncws = np.array([[", spdlog::level::info));

    // The carrier-wave maximum was measured and the arm's full-turn signal placed 200 steps after it.
    ASSERT_TRUE(helper->carrierWaveMaxPos().has_value());
    const int position = *helper->carrierWaveMaxPos();
    EXPECT_GE(position, 0);
    EXPECT_LT(position, configuration.control.ticks);
    const auto lines = unitLines(instrument);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "FT SET " + std::to_string((position + 200) % configuration.control.ticks)),
              lines.end());
    // Three quarters of a turn with four search vectors, then back to the reference, then off.
    EXPECT_EQ(lines.front(), "MEMS BM SET OBJ");
    EXPECT_TRUE(hasLineStartingWith(lines, "MOT HOME 1 " + std::to_string((2400 + 200) % 3200)));
    EXPECT_TRUE(hasLineStartingWith(lines, "MOT FREE 1 "));
    EXPECT_EQ(lines.back(), "LSR 0");
    EXPECT_FALSE(instrument.camera().isCapturing());
}

TEST_F(CheckOnTheBench, AKnownCarrierWaveMaximumLeavesTheArmsPositionsAlone)
{
    helper->carrierWaveMaxPos() = 1234;
    instrument.unit().clear();
    EXPECT_NO_THROW(helper->calibrated(id));
    EXPECT_EQ(helper->carrierWaveMaxPos(), std::optional<int>(1234));
    EXPECT_FALSE(hasLineStartingWith(unitLines(instrument), "FT SET"));
}

TEST_F(CheckOnTheBench, TooLittleLightAtTheStartIsALostSpot)
{
    // A fifth of the laser power: the mean intensity stays below half the intensity minimum.
    instrument.control().laser().setTemporaryResistance(20);
    instrument.sync();
    zv::test::LogCapture log;
    QFuture<void> check = helper->calibrationCheckFutureInterface()->future();
    zv::test::expectLoggedThrow<RuntimeError>([&] { helper->calibrated(id); }, "Full calibration Calibrated failed.");
    EXPECT_TRUE(log.contains("No Spot within objective. Calibration needed!", spdlog::level::debug));
    EXPECT_TRUE(check.isFinished());
    // No turn was started.
    EXPECT_FALSE(hasLineStartingWith(unitLines(instrument), "MOT FREE"));
}

/// Runs the check as a step of a full calibration does: the error it leaves with, none when it
/// passes.
std::shared_ptr<QException> runCheckStep(const std::shared_ptr<CalibrationHelper>& helper)
{
    zv::TraceableStateMachine machine(QStringLiteral("check"));
    auto* check = new CalibratedCheckState(&machine);
    auto* done = new zv::TraceableFinalState(QStringLiteral("done"), &machine);
    auto* failed = new zv::TraceableFinalState(QStringLiteral("failed"), &machine);
    check->setup(done, helper, failed);
    machine.setInitialState(check);
    std::shared_ptr<QException> error;
    QObject::connect(check, &state::calibstate::FullCalibrationSubState::finishedWithError, &machine,
                     [&error](std::shared_ptr<QException> raised) { error = std::move(raised); });
    bool ended = false;
    QObject::connect(&machine, &QStateMachine::finished, &machine, [&ended] { ended = true; });
    machine.start();
    EXPECT_TRUE(testing::processEventsUntil([&ended] { return ended; }, 120s));
    machine.stop();
    return error;
}

TEST_F(CheckOnTheBench, APassingCheckStepFinishesTheCheckFutureItStarted)
{
    // A full calibration runs the check as its last step and completes only its own future: the
    // check's future, which the acquisition window shows as its progress box, ends with the check.
    helper->resetCalibrationCheckFuture();
    QFutureWatcher<void> watcher;
    int started = 0;
    int finished = 0;
    QObject::connect(&watcher, &QFutureWatcher<void>::started, [&started] { ++started; });
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, [&finished] { ++finished; });
    watcher.setFuture(helper->calibrationCheckFutureInterface()->future());
    zv::test::LogCapture log;
    EXPECT_EQ(runCheckStep(helper), nullptr);
    EXPECT_TRUE(log.contains("Device is calibrated", spdlog::level::info));
    EXPECT_TRUE(helper->calibrationCheckFutureInterface()->isStarted());
    EXPECT_TRUE(helper->calibrationCheckFutureInterface()->isFinished());
    // The watcher's reports are queued.
    EXPECT_TRUE(testing::processEventsUntil([&finished] { return finished > 0; }, 10s));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 1);
}

TEST_F(CheckOnTheBench, TheMainMirrorsSpotBeyondTheApertureIsALostSpotAndTheInstrumentIsParked)
{
    // The main mirror's centred path moved so that the calibration's position puts its spot beyond
    // the objective's aperture: only the reference, at a quarter of its usual intensity, is
    // left on the camera.
    auto truth = instrument.bench().truth();
    truth.tm1Constant = {1.2 * truth.apertureRadius / truth.spotScale, 0.0};
    truth.referenceIntensity = 0.25;
    instrument.bench().setTruth(truth);
    instrument.unit().clear();
    zv::test::LogCapture log;
    const std::shared_ptr<QException> error = runCheckStep(helper);
    ASSERT_NE(error, nullptr);
    const auto* lost = dynamic_cast<const CalibrationLostSpotError*>(error.get());
    ASSERT_NE(lost, nullptr) << typeid(*error).name();
    EXPECT_EQ(lost->userError().problem, LaserSpotLost().problem);
    EXPECT_EQ(lost->userError().problem.rfind("Calibration failure err.1.2", 0), 0u);
    EXPECT_TRUE(log.contains("No Spot within objective. Calibration needed!", spdlog::level::debug));

    // No turn was started; the arm went to its park position with both beams on and the laser off.
    const auto lines = unitLines(instrument);
    EXPECT_FALSE(hasLineStartingWith(lines, "MOT FREE"));
    const std::vector<std::string> parking{"MOT HOME 1 " + std::to_string(configuration.control.parkPos),
                                           "MEMS BM SET REF", "MEMS BM SET OBJ", "LSR 0"};
    ASSERT_GE(lines.size(), parking.size());
    EXPECT_TRUE(std::equal(parking.rbegin(), parking.rend(), lines.rbegin()));
    EXPECT_FALSE(instrument.camera().isCapturing());
}

TEST_F(CheckOnTheBench, AWeakReferenceWithTheSpotWithinTheApertureIsNoLostSpot)
{
    // The same weak reference, the spot nine tenths of the way to the aperture's edge: the object
    // wave still lights the frame, whatever the check then finds.
    auto truth = instrument.bench().truth();
    truth.tm1Constant = {0.9 * truth.apertureRadius / truth.spotScale, 0.0};
    truth.referenceIntensity = 0.25;
    instrument.bench().setTruth(truth);
    zv::test::LogCapture log;
    const std::shared_ptr<QException> error = runCheckStep(helper);
    EXPECT_EQ(dynamic_cast<const CalibrationLostSpotError*>(error.get()), nullptr);
    EXPECT_FALSE(log.contains("No Spot within objective."));
}

TEST_F(CheckOnTheBench, FringesOutOfCoherenceFailWithTheFringeMessageFirst)
{
    // Best coherence five coherence lengths away from the calibration's OPD position.
    auto truth = instrument.bench().truth();
    truth.opdConstant = ALIGNED_OPD + 5 * truth.coherenceLength;
    instrument.bench().setTruth(truth);
    struct Case
    {
        const char* name;
        int dac;
        bool fringesOff;
        const char* message;
    };
    const Case cases[] = {
        {"fringes only", 200, true, "Calibration verification failed: fringe first quartile too low."},
        // Too little intensity as well, but above the spot test's half: the fringe message alone.
        {"fringes and intensity", 90, true, "Calibration verification failed: fringe first quartile too low."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unit takes a laser power only while the laser is on (a failed check switched it off).
        instrument.control().laser().setLaser(1);
        instrument.control().laser().setTemporaryResistance(static_cast<std::uint64_t>(c.dac));
        instrument.sync();
        zv::test::LogCapture log;
        zv::test::expectLoggedThrow<RuntimeError>([&] { helper->calibrated(id); },
                                                  "Full calibration Calibrated failed.");
        EXPECT_TRUE(log.contains(c.message, spdlog::level::info));
        EXPECT_FALSE(log.contains("too little intensity on the captor."));
        EXPECT_FALSE(log.contains("Device is calibrated"));
    }
}

TEST_F(CheckOnTheBench, TooLittleIntensityWithGoodFringesHasItsOwnMessage)
{
    // The aligned bench gives about 100 counts: enough for the spot test (half the minimum), not
    // for the quartile.
    configuration.calibration.minIntensityFirstQuartile = 150;
    zv::test::LogCapture log;
    zv::test::expectLoggedThrow<RuntimeError>([&] { helper->calibrated(id); }, "Full calibration Calibrated failed.");
    EXPECT_TRUE(
        log.contains("Calibration verification failed: too little intensity on the captor.", spdlog::level::info));
    EXPECT_FALSE(log.contains("fringe first quartile too low."));
}

TEST(CheckStatistics, MedianOfOddAndEvenCountsAndNone)
{
    EXPECT_EQ(CalibratedCheckState::median({3.0, 1.0, 2.0}), 2.0);
    EXPECT_EQ(CalibratedCheckState::median({4.0, 1.0, 3.0, 2.0}), 2.5);
    EXPECT_EQ(CalibratedCheckState::median({7.0}), 7.0);
    try {
        CalibratedCheckState::median({});
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "median of empty list is undefined.");
    }
}

TEST(CheckStatistics, TheCircularMedianFilterWrapsAroundBothEnds)
{
    // Window 3: the first value's window holds the last one, the last value's the first one.
    EXPECT_EQ(CalibratedCheckState::circularMedianFilter({9.0, 1.0, 2.0, 3.0, 8.0}, 3),
              (std::vector<double>{8.0, 2.0, 2.0, 3.0, 8.0}));
    // A single value is copied; fewer values than the window wrap around several times: each
    // window of 15 over these 4 values holds them nearly four times over.
    EXPECT_EQ(CalibratedCheckState::circularMedianFilter({5.0}, 15), std::vector<double>{5.0});
    const std::vector<double> four{1.0, 2.0, 3.0, 100.0};
    // Window 15 centred on 0 takes indices -7..7: the value at 0 three times, the others four
    // times each, so the eighth of the sorted fifteen is 3; centred on 2 it is 2.
    EXPECT_EQ(CalibratedCheckState::circularMedianFilter(four, 15), (std::vector<double>{3.0, 3.0, 2.0, 2.0}));
    EXPECT_TRUE(CalibratedCheckState::circularMedianFilter({}, 15).empty());
}

TEST(CheckStatistics, TheFirstQuartileIsTheSortedValueAtAQuarterOfTheCount)
{
    EXPECT_EQ(CalibratedCheckState::firstQuartile({40.0, 10.0, 30.0, 20.0}), 20.0); // index 1 of 4
    EXPECT_EQ(CalibratedCheckState::firstQuartile({7.0, 6.0, 5.0}), 5.0);           // index 0 of 3
    EXPECT_EQ(CalibratedCheckState::firstQuartile({8, 7, 6, 5, 4, 3, 2, 1}), 3.0);  // index 2 of 8
}

TEST(CheckStatistics, TheEarliestOfEqualCarrierMaximaGivesTheArmPosition)
{
    const std::vector<Sample> firstTurn{{0, 0, 3, 4}, {0, 0, 4, 3}, {0, 0, 1, 1}, {0, 0, -5, 0}};
    EXPECT_EQ(CalibratedCheckState::carrierWaveMaxPosition(firstTurn, 3200), 0);
    const std::vector<Sample> later{{0, 0, 1, 0}, {0, 0, 0, 2}, {0, 0, 3, 0}};
    // 3200 * 2 / 3 in integer division.
    EXPECT_EQ(CalibratedCheckState::carrierWaveMaxPosition(later, 3200), 2133);
}

/// Carrier waves on the x axis at the given signed positions, repeated to count samples, with the
/// samples at index and index + 1 moved to +outlier and -outlier (the mean stays at the origin).
std::vector<Sample> carrierWaves(const std::vector<double>& pattern, std::size_t count, std::size_t index,
                                 double outlier)
{
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < count; ++i)
        samples.push_back({0.5, 100.0, pattern[i % pattern.size()], 0.0});
    samples[index].x = outlier;
    samples[index + 1].x = -outlier;
    return samples;
}

TEST(CheckStatistics, CarrierWavesFurtherThanTheKeepLimitAreDropped)
{
    struct Case
    {
        const char* name;
        std::vector<double> pattern;
        double outlier;
        std::size_t kept;
    };
    const Case cases[] = {
        // Every other distance 100: deviations 0, so the limit is 50 (a 150 is 50 off the median).
        {"limit 50, at it", {100.0, -100.0}, 150.0, 40},
        {"limit 50, beyond it", {100.0, -100.0}, 151.0, 38},
        // Distances 100 and 130 in turn: median deviation 30, so the limit is 150.
        {"limit 5 x median, at it", {100.0, -100.0, 130.0, -130.0}, 280.0, 40},
        {"limit 5 x median, beyond it", {100.0, -100.0, 130.0, -130.0}, 281.0, 38},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t index = c.pattern.size() == 2 ? 10 : 20;
        EXPECT_EQ(CalibratedCheckState::keptCarrierWaves(carrierWaves(c.pattern, 40, index, c.outlier)).size(), c.kept);
    }
    EXPECT_TRUE(CalibratedCheckState::keptCarrierWaves({}).empty());
}

} // namespace
} // namespace zv::devices::test
