// The full calibration's OPD step: the trajectory arithmetic on its own, the search over painted
// fringes of known contrast, and the whole step on the emulated instrument behind the optical bench.

#include "CalibrationStepRunner.h"

#include <devices/support/CalibrationsManager.h>
#include <devices/support/ICalibrationError.h>
#include <devices/state/calibration/OPDState.h>
#include <devices/state/calibration/SetupState.h>

#include <definitions/microscope/Configuration.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <QFutureInterface>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zv::devices::test {
namespace {

using state::calibstate::OPDState;
using Trajectory = std::vector<std::pair<int, int>>;

Trajectory pointsOf(const CalibRoiParams::opdTraj_t& trajectory)
{
    return Trajectory(trajectory.begin(), trajectory.end());
}

// --- Trajectory arithmetic -------------------------------------------------------------------------

TEST(OpdTrajectories, TheConfiguredTableAccumulatesFromTheFoundPositionThroughTheSearchPosition)
{
    CalibrationConfiguration calibration;
    calibration.opdSearchPos = 1700;
    // Increments summing to zero over the turn: the trajectory passes through the found position at
    // the search position.
    calibration.opdTrajectory = {{0, 2}, {800, 1}, {1600, -1}, {2400, -2}};
    EXPECT_EQ(pointsOf(OPDState::configuredTrajectory(calibration, 500)),
              (Trajectory{{0, 500}, {800, 501}, {1600, 500}, {2400, 498}}));
    EXPECT_EQ(OPDState::configuredTrajectory(calibration, 500).opdValueAtArmPosition(1700, -1), 500);
    // Entries after the search position make the offset; without any the table starts at found.
    calibration.opdSearchPos = 3000;
    EXPECT_EQ(pointsOf(OPDState::configuredTrajectory(calibration, 500)),
              (Trajectory{{0, 502}, {800, 503}, {1600, 502}, {2400, 500}}));
    calibration.opdTrajectory.clear();
    EXPECT_TRUE(OPDState::configuredTrajectory(calibration, 500).empty());
}

TEST(OpdTrajectories, AnOpd3EstimateOfOneOrMoreMovesTheOpdOneStepAgainstItsSign)
{
    struct Case
    {
        const char* name;
        std::map<int, double> estimates; // by sample index; 0 elsewhere
        Trajectory expected;
    };
    // Samples 0, 1, 2 lie at arm positions 1700, 1753 and 1806 (integer arithmetic).
    const std::vector<Case> cases{
        {"exactly one", {{1, 1.0}}, {{1753, 499}}},
        {"just below one", {{1, 0.99}, {2, -0.999}}, {{0, 500}}},
        {"minus one", {{2, -1.0}}, {{1806, 501}}},
        {"carried over", {{0, 3.5}, {1, 1.2}, {2, -1.0}}, {{1700, 499}, {1753, 498}, {1806, 499}}},
        {"nothing", {}, {{0, 500}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int, int>> asked;
        const auto trajectory = OPDState::opd3Trajectory(500, 1700, 3200, [&](int arm, int opd) {
            const auto index = static_cast<int>(asked.size());
            asked.emplace_back(arm, opd);
            const auto found = c.estimates.find(index);
            return found == c.estimates.end() ? 0.0 : found->second;
        });
        EXPECT_EQ(pointsOf(trajectory), c.expected);
        ASSERT_EQ(asked.size(), 60u);
        EXPECT_EQ(asked[0].first, 1700);
        EXPECT_EQ(asked[1].first, 1753);
        // (1700 + 29 * 3200 / 60) modulo 3200 wraps past the turn.
        EXPECT_EQ(asked[29].first, 46);
        EXPECT_EQ(asked[59].first, (1700 + 59 * 3200 / 60) % 3200);
    }
}

TEST(OpdTrajectories, AMoveAtEverySampleIsReducedToWhatTheUnitHolds)
{
    CalibRoiParams::opdTraj_t raw;
    int opd = 500;
    for (int i = 0; i < 60; ++i) {
        --opd;
        raw.insert((1700 + i * 3200 / 60) % 3200, opd);
    }
    const auto trajectory = OPDState::opd3Trajectory(500, 1700, 3200, [](int, int) { return 2.0; });
    EXPECT_EQ(pointsOf(trajectory), pointsOf(raw.clampTo(32, 16, 3200)));
    EXPECT_LE(trajectory.opdPositions().size(), 16u);
}

// --- The step on the emulated instrument -----------------------------------------------------------

Configuration opdConfiguration()
{
    Configuration configuration = instrumentConfiguration();
    configuration.control.opdLimit = 2000;
    configuration.control.opdLutFillMargin = 0;
    configuration.calibration.maxOpdScanLimit = 521;
    configuration.calibration.minOpdScanLimit = 490;
    return configuration;
}

/// Painted fringes whose contrast the table gives per OPD position (black where it says 0): the
/// min-max estimator reads the contrast back as the fringe quality.
PlaneData<unsigned char> fringes(double contrast, int side)
{
    PlaneData<unsigned char> image(side, side);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            image.data()[std::size_t(r) * side + c] = static_cast<unsigned char>(
                std::lround(120.0 + 100.0 * contrast * std::cos(2.0 * M_PI * (r + c) / 8.0)));
    return image;
}

/// The contrast per OPD position that the camera paints. A base before the instrument's: the
/// camera's thread paints from it until the instrument is gone.
struct ContrastTable
{
    std::mutex m_mutex;
    std::map<int, double> m_contrast; // -1: a black frame
};

class OpdSearch : public ::testing::Test, protected ContrastTable, public StepsOnInstrument
{
protected:
    OpdSearch()
        : StepsOnInstrument(opdConfiguration(), [this] {
              return std::make_unique<FramesByOpdPosition>(
                  [this] { return instrument.bench().state().opdWire; },
                  [this](int wire, const CameraFrameRequest&) {
                      std::lock_guard lock(m_mutex);
                      const auto found = m_contrast.find(wire);
                      if (found != m_contrast.end() && found->second < 0)
                          return PlaneData<unsigned char>(256, 256);
                      return fringes(found == m_contrast.end() ? 0.0 : found->second, 256);
                  });
          })
    {
        // The min-max estimator reads the painted contrast back; no trajectory from the OPD3 chain.
        configuration.camera.fqEstimator = FqEstimatorType::MinMax;
        configuration.calibration.opd3 = false;
        configuration.calibration.opdDynamic = true;
        instrument.camera().setCapture(true);
    }

    void setContrast(std::map<int, double> contrast)
    {
        std::lock_guard lock(m_mutex);
        m_contrast = std::move(contrast);
    }

    /// The OPD positions the search measured at, in order (the moves with mirrors before the first
    /// frame of the step's trajectory part).
    std::vector<int> searchedPositions(const std::vector<std::string>& lines) const
    {
        std::vector<int> positions;
        for (const auto& line : lines) {
            if (line.rfind("OPD MV ", 0) == 0)
                positions.push_back(std::stoi(line.substr(7)));
            if (line.rfind("MEMS BM", 0) == 0)
                break; // the object beam goes off once the search is over
        }
        return positions;
    }
};

std::vector<int> downFrom(int first, int last)
{
    std::vector<int> positions;
    for (int p = first; p >= last; --p)
        positions.push_back(p);
    return positions;
}

TEST(OpdSearchBest, TheMiddleOfTheQualitysTopIsTakenWhicheverEndOfItIsBest)
{
    using Sample = OPDState::ScanSample;
    const double nan = std::nan("");
    // Qualities in scan order (positions from 520 down); the expected position.
    struct Case
    {
        const char* name;
        std::vector<double> qualities;
        int expected;
    };
    const Case cases[] = {
        // A saturated top over 517 to 512 whose best sample is its first, its last or one inside:
        // the middle (the first scanned of an even run's two middle samples) every time.
        {"best first", {0.1, 0.5, 0.88, 0.945, 0.936, 0.934, 0.933, 0.935, 0.940, 0.90, 0.6, 0.2}, 515},
        {"best last", {0.1, 0.5, 0.88, 0.936, 0.934, 0.933, 0.935, 0.938, 0.945, 0.90, 0.6, 0.2}, 515},
        {"best inside", {0.1, 0.5, 0.88, 0.936, 0.934, 0.945, 0.935, 0.938, 0.940, 0.90, 0.6, 0.2}, 515},
        // An odd top: its middle sample.
        {"odd top", {0.1, 0.5, 0.94, 0.945, 0.94, 0.5, 0.1}, 517},
        // A sharp peak: the peak, neighbours more than 2 % below it.
        {"peak", {0.1, 0.3, 0.6, 0.9, 0.7, 0.3}, 517},
        // Only the run around the best counts: a second top as high, below a dip, is left out.
        {"two tops", {0.9, 0.895, 0.5, 0.9, 0.899, 0.5}, 520},
        // The scan's ends bound the top.
        {"top at the start", {0.9, 0.9, 0.9, 0.5}, 519},
        {"top at the end", {0.2, 0.5, 0.9, 0.9}, 518},
        // NaN is never best and ends a top.
        {"NaN", {nan, 0.2, 0.9, nan, 0.9, 0.3}, 518},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Sample> samples;
        for (std::size_t i = 0; i < c.qualities.size(); ++i)
            samples.push_back({520 - static_cast<int>(i), c.qualities[i], 100.0});
        const int best = OPDState::bestOfScan(samples);
        ASSERT_GE(best, 0);
        EXPECT_EQ(samples[static_cast<std::size_t>(best)].position, c.expected);
    }
    // Nothing above 0 (and nothing at all): no best sample.
    EXPECT_EQ(OPDState::bestOfScan({{520, 0.0, 0.0}, {519, nan, 0.0}}), -1);
    EXPECT_EQ(OPDState::bestOfScan({}), -1);
}

TEST_F(OpdSearch, TheSearchStopsThreeStepsAfterTheQualityFellFromHighToLow)
{
    // High at 505, still above low at 504 and 503, below low at 502.
    setContrast({{507, 0.2}, {506, 0.3}, {505, 0.8}, {504, 0.5}, {503, 0.2}, {502, 0.05}, {501, 0.9}});
    auto* step = runner.add<OPDState>(helper);
    const auto outcome = runner.run(*step);
    ASSERT_TRUE(outcome.finished);
    instrument.sync();
    const auto lines = instrument.unit().lines();
    auto searched = searchedPositions(lines);
    // The first move is to the scan's start before the first measurement there.
    ASSERT_FALSE(searched.empty());
    EXPECT_EQ(searched.front(), 520);
    searched.erase(searched.begin());
    EXPECT_EQ(searched, downFrom(520, 502));
    EXPECT_EQ(helper->calibrations().ongoingCalib().opdPos, 505);
    // opdDynamic with an empty table: the single point (0, found) is the trajectory.
    EXPECT_EQ(pointsOf(helper->calibrations().ongoingCalib().opdTraj), (Trajectory{{0, 505}}));
}

TEST_F(OpdSearch, AQualityNeverHighScansDownToTheMinimum)
{
    setContrast({{515, 0.2}, {500, 0.25}, {495, 0.05}});
    auto* step = runner.add<OPDState>(helper);
    ASSERT_TRUE(runner.run(*step).finished);
    instrument.sync();
    auto searched = searchedPositions(instrument.unit().lines());
    searched.erase(searched.begin());
    EXPECT_EQ(searched, downFrom(520, 490));
    EXPECT_EQ(helper->calibrations().ongoingCalib().opdPos, 500);
}

TEST_F(OpdSearch, WithoutFringesTheMinimumIsKeptWithTheIntensityWarning)
{
    setContrast({});
    for (int p = 490; p <= 520; ++p)
        m_contrast[p] = -1;
    zv::test::LogCapture log;
    auto* step = runner.add<OPDState>(helper);
    ASSERT_TRUE(runner.run(*step).finished);
    EXPECT_EQ(helper->calibrations().ongoingCalib().opdPos, 490);
    EXPECT_TRUE(log.contains("No OPD setting with sufficient intensity found, using best fringe quality 0 with "
                             "intensity 0 and position 490",
                             spdlog::level::warn));
}

TEST_F(OpdSearch, WithoutOpd3OrDynamicTrajectoryNothingIsSentAndTheTrajectoryStays)
{
    configuration.calibration.opdDynamic = false;
    setContrast({{510, 0.6}});
    auto& ongoing = helper->calibrations().ongoingCalib();
    ongoing.opdTraj.insert(100, 480);
    auto* step = runner.add<OPDState>(helper);
    ASSERT_TRUE(runner.run(*step).finished);
    instrument.sync();
    const auto lines = instrument.unit().lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("OPD TRA", 0) == 0; }), 0);
    EXPECT_EQ(pointsOf(ongoing.opdTraj), (Trajectory{{100, 480}}));
    EXPECT_EQ(ongoing.opdPos, 510);
}

TEST_F(OpdSearch, AnUnsupportedEstimatorEndsTheStepAsACalibrationErrorThroughTheBase)
{
    configuration.camera.fqEstimator = static_cast<FqEstimatorType>(7);
    setContrast({{510, 0.6}});
    zv::test::LogCapture log;
    auto* step = runner.add<OPDState>(helper);
    const auto outcome = runner.run(*step);
    ASSERT_FALSE(outcome.finished);
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_NE(dynamic_cast<LogicError*>(outcome.error.get()), nullptr);
    EXPECT_STREQ(outcome.error->what(), "Unsupported fringe quality estimator 7");
    EXPECT_TRUE(log.contains("Unsupported fringe quality estimator 7", spdlog::level::err));
    // The instrument was parked: the arm's park move is the last the unit heard of the arm.
    EXPECT_FALSE(instrument.camera().isCapturing());
}

TEST_F(OpdSearch, AnAbortDuringTheSearchInterruptsTheStep)
{
    setContrast({{510, 0.6}});
    // The observer is copied for each line: the count lives outside it.
    std::atomic<int> moves{0};
    instrument.unit().setLineObserver([this, &moves](const std::string& line) {
        if (line.rfind("OPD MV ", 0) == 0 && ++moves == 4)
            abort = true;
    });
    auto* step = runner.add<OPDState>(helper);
    const auto outcome = runner.run(*step);
    instrument.unit().setLineObserver(nullptr);
    ASSERT_FALSE(outcome.finished);
    EXPECT_NE(dynamic_cast<CalibrationInterrupted*>(outcome.error.get()), nullptr);
}

/// The step over the bench's holograms, with the OPD zero where the bench has it.
class OpdOnBench : public ::testing::Test, public StepsOnInstrument
{
protected:
    OpdOnBench() : StepsOnInstrument(opdConfiguration())
    {
        instrument.control().opd().setOrigin(static_cast<int>(instrument.bench().truth().opdZeroOffset));
    }
};

TEST_F(OpdOnBench, FindsTheBestOpdAndSendsTheOpd3TrajectoryWithProgressFourToSix)
{
    // As in the full calibration: the set-up step first (laser on, camera grabbing).
    auto* setup = runner.add<state::calibstate::SetupState>(helper);
    ASSERT_TRUE(runner.run(*setup).finished);
    // Every line of the set-up is taken before the progress is followed.
    instrument.sync();
    std::mutex mutex;
    std::vector<int> progress;
    auto* future = helper->calibrationFutureInterface();
    instrument.unit().setLineObserver([&](const std::string&) {
        const int value = future->progressValue();
        std::lock_guard lock(mutex);
        if (progress.empty() || progress.back() != value)
            progress.push_back(value);
    });
    auto* step = runner.add<OPDState>(helper);
    EXPECT_EQ(step->objectName(), "OPD");
    const auto outcome = runner.run(*step);
    instrument.unit().setLineObserver(nullptr);
    ASSERT_TRUE(outcome.finished);

    // The bench's best optical path at the search's arm position.
    const double theta = 2.0 * M_PI * configuration.calibration.opdSearchPos / configuration.control.ticks;
    const double truth = instrument.bench().opdStar(theta);
    const auto& ongoing = helper->calibrations().ongoingCalib();
    EXPECT_NEAR(ongoing.opdPos, truth, 2.0);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(progress, (std::vector<int>{4, 5, 6}));
    }

    // The trajectory went out as its look-up table, then (after the unit stored it) the trajectory.
    instrument.sync();
    const auto lines = instrument.unit().lines();
    const auto lut =
        std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.rfind("OPD LUT", 0) == 0; });
    const auto tra =
        std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.rfind("OPD TRA", 0) == 0; });
    ASSERT_NE(lut, lines.rend());
    ASSERT_NE(tra, lines.rend());
    EXPECT_GT(lut - lines.rbegin(), tra - lines.rbegin()) << "the table before the trajectory";
    EXPECT_FALSE(ongoing.opdTraj.empty());
    // The waits: 50 ms before the trajectory, one second after it.
    const auto waits = delays.delays();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits[waits.size() - 2], std::chrono::milliseconds(50));
    EXPECT_EQ(waits.back(), std::chrono::milliseconds(1000));
}

} // namespace
} // namespace zv::devices::test
