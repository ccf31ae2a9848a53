// The device utilities: the spot measurement and the Fourier analysis on plain data and on the
// optical bench, the tuning metric against a direct computation, the calibration transfers as the
// emulated control unit receives them, and the DAC tuning on the bench.

#include <devices/testing/EmulatedInstrumentFixture.h>

#include "CalibrationStepRunner.h"

#include "devices/utils/DeviceUtils.h"

#include <diagnostics/Diagnose.h>
#include <hardware/Disconnection.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlMems.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <hardware/testing/EventLoop.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

namespace zv::devices::test {
namespace {

using utils::dacTuningMetric;
using utils::fourierAnalysis;
using utils::getSpotPosition;
using utils::quadrantSum;

PlaneData<unsigned char> frameOf(int rows, int columns, const std::vector<int>& pixels)
{
    PlaneData<unsigned char> frame(rows, columns);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        frame.data()[i] = static_cast<unsigned char>(pixels[i]);
    return frame;
}

TEST(QuadrantSum, EachBlockOfAnOddFrameLeavesOutTheLastRowAndColumn)
{
    // 3 x 5: blocks of 1 x 2; the last row and column carry large values that no block may see.
    const auto frame = frameOf(3, 5,
                               {1, 2, 3, 4, 100, //
                                5, 6, 7, 8, 100, //
                                100, 100, 100, 100, 100});
    const std::vector<int> expected{0, 7 + 8, 5 + 6, 1 + 2, 3 + 4, 0};
    for (int quadrant = 0; quadrant <= 5; ++quadrant) {
        SCOPED_TRACE(quadrant);
        int out = -1;
        quadrantSum(frame, quadrant, out);
        EXPECT_EQ(out, expected[static_cast<std::size_t>(quadrant)]);
    }
    // A single row has no halves.
    int out = -1;
    quadrantSum(frameOf(1, 4, {9, 9, 9, 9}), 3, out);
    EXPECT_EQ(out, 0);
}

TEST(FourierAnalysis, RecoversAThreeHarmonicPath)
{
    const std::vector<double> cx{0.3, -0.7, 0.25, 0.05}, sx{0.4, -0.1, 0.02};
    const std::vector<double> cy{-1.5, 0.1, 0.0, -0.3}, sy{0.6, 0.2, -0.04};
    const int n = 64;
    std::vector<Vec2D> points;
    for (int j = 0; j < n; ++j) {
        const double theta = 2 * std::numbers::pi * j / n;
        double x = cx[0], y = cy[0];
        for (int k = 1; k <= 3; ++k) {
            x += cx[k] * std::cos(k * theta) + sx[k - 1] * std::sin(k * theta);
            y += cy[k] * std::cos(k * theta) + sy[k - 1] * std::sin(k * theta);
        }
        points.emplace_back(x, y);
    }
    const auto found = fourierAnalysis(points, 6);
    ASSERT_EQ(found.cosX().size(), 6u);
    ASSERT_EQ(found.sinX().size(), 5u);
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(found.cosX()[k], k < 4 ? cx[k] : 0.0, 1e-12);
        EXPECT_NEAR(found.cosY()[k], k < 4 ? cy[k] : 0.0, 1e-12);
        if (k >= 1) {
            EXPECT_NEAR(found.sinX()[k - 1], k < 4 ? sx[k - 1] : 0.0, 1e-12);
            EXPECT_NEAR(found.sinY()[k - 1], k < 4 ? sy[k - 1] : 0.0, 1e-12);
        }
    }
}

TEST(FourierAnalysis, FourPointsGiveHarmonicsUpToTwoWithTheLastWeightedOnce)
{
    const auto found = fourierAnalysis({{1, 2}, {0, 0}, {1, 2}, {0, 0}}, 10);
    ASSERT_EQ(found.cosX().size(), 3u);
    ASSERT_EQ(found.sinX().size(), 2u);
    EXPECT_DOUBLE_EQ(found.cosX()[0], 0.5);
    EXPECT_NEAR(found.cosX()[1], 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(found.cosX()[2], 0.5);
    EXPECT_DOUBLE_EQ(found.cosY()[2], 1.0);
    EXPECT_NEAR(found.sinX()[1], 0.0, 1e-15);
}

TEST(FourierAnalysis, NoPointsGiveOneUndefinedConstantAndOrderZeroIsRefused)
{
    const auto found = fourierAnalysis({}, 3);
    ASSERT_EQ(found.cosX().size(), 1u);
    EXPECT_TRUE(std::isnan(found.cosX()[0]));
    EXPECT_TRUE(std::isnan(found.cosY()[0]));
    EXPECT_TRUE(found.sinX().empty());
    EXPECT_THROW(fourierAnalysis({{1, 1}, {2, 2}}, 0), LogicError);
}

/// The metric computed directly: the diagonal pixels (k, k), their windowed contrasts, and the
/// two-pass population variance.
double directMetric(const PlaneData<unsigned char>& frame)
{
    const int n = std::min(frame.height(), frame.width());
    if (n == 0)
        return 0;
    std::vector<double> contrasts;
    for (int k = 0; k < n; ++k) {
        int lo = 255, hi = 0;
        for (int i = std::max(k - 10, 0); i < std::min(k + 10, n); ++i) {
            const int value = frame.data()[static_cast<std::size_t>(i) * frame.width() + i];
            lo = std::min(lo, value);
            hi = std::max(hi, value);
        }
        contrasts.push_back(double(hi - lo) / double(hi + lo));
    }
    double mean = 0;
    for (double c : contrasts)
        mean += c;
    mean /= n;
    double sum = 0;
    for (double c : contrasts)
        sum += (c - mean) * (c - mean);
    return sum / n;
}

TEST(DacTuningMetric, MatchesTheDirectComputationOnSquareWideAndTallFrames)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pixel(1, 255);
    const std::vector<std::pair<int, int>> sizes{{64, 64}, {40, 90}, {90, 40}, {1, 1}, {25, 3}};
    for (const auto& [rows, columns] : sizes) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns));
        PlaneData<unsigned char> frame(rows, columns);
        for (int i = 0; i < rows * columns; ++i)
            frame.data()[i] = static_cast<unsigned char>(pixel(random));
        const double expected = directMetric(frame);
        EXPECT_NEAR(dacTuningMetric(frame), expected, 1e-12 * std::max(1.0, expected));
    }
}

TEST(DacTuningMetric, ABlackWindowIsUndefinedAndAnEmptyFrameIsZero)
{
    EXPECT_TRUE(std::isnan(dacTuningMetric(PlaneData<unsigned char>(30, 30))));
    EXPECT_EQ(dacTuningMetric(PlaneData<unsigned char>()), 0.0);
    // A flat frame has the same contrast everywhere.
    PlaneData<unsigned char> flat(30, 30);
    std::fill(flat.data(), flat.data() + 900, 80);
    EXPECT_EQ(dacTuningMetric(flat), 0.0);
}

/// The emulated instrument with a camera that shows whatever frame the test puts in its slot.
class SpotOnFixedFrames : public ::testing::Test
{
protected:
    std::shared_ptr<FrameSlot> slot = std::make_shared<FrameSlot>();
    EmulatedInstrument instrument{instrumentConfiguration(),
                                  [slot = slot] { return std::make_unique<FixedFrameSource>(slot); }};
};

TEST_F(SpotOnFixedFrames, BlackCentredAndOddFrames)
{
    struct Case
    {
        const char* name;
        PlaneData<unsigned char> frame;
        int threshold;
        double x, y;
        bool result;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {"black", PlaneData<unsigned char>(8, 8), 0, nan, nan, false},
        {"centred 2 x 2", frameOf(2, 2, {10, 10, 10, 10}), 40, 0.0, 0.0, true},
        {"below threshold", frameOf(2, 2, {10, 10, 10, 10}), 41, 0.0, 0.0, false},
        // Only the last row and column are lit: no block sees them.
        {"odd, lit outside the blocks", frameOf(3, 3, {0, 0, 50, 0, 0, 50, 50, 50, 50}), 0, nan, nan, false},
        // Quadrants 1 (bottom right) 30, 2 (bottom left) 10, 3 (top left) 0, 4 (top right) 20.
        {"odd, uneven", frameOf(3, 3, {0, 20, 99, 10, 30, 99, 99, 99, 99}), 60, (30.0 - 0 - 10 + 20) / 60,
         (30.0 - 0 + 10 - 20) / 60, true},
    };
    instrument.camera().setMode(CameraMode::Calibration);
    instrument.camera().setCapture(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        slot->set(c.frame);
        instrument.dropFrame();
        double x = 1, y = 1;
        EXPECT_EQ(getSpotPosition(&instrument.camera(), x, y, c.threshold), c.result);
        if (std::isnan(c.x)) {
            EXPECT_TRUE(std::isnan(x));
            EXPECT_TRUE(std::isnan(y));
        } else {
            EXPECT_DOUBLE_EQ(x, c.x);
            EXPECT_DOUBLE_EQ(y, c.y);
        }
    }
}

TEST_F(SpotOnFixedFrames, ACameraThatDoesNotGrabReportsItsDisconnection)
{
    double x = 0, y = 0;
    try {
        getSpotPosition(&instrument.camera(), x, y, 0);
        FAIL() << "no Disconnection";
    } catch (const Disconnection& lost) {
        EXPECT_EQ(lost.moduleType(), ModuleType::Camera);
    }
}

/// The instrument on the bench, the main mirror's path flat so that its error is its position,
/// without noise, the reference beam blocked: the calibration camera sees the laser spot.
class OnTheBench : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto truth = instrument.bench().truth();
        truth.tm1Constant = {0, 0};
        truth.tm1Cos = {};
        truth.tm1Sin = {};
        truth.noise = 0;
        instrument.bench().setTruth(truth);
    }

    EmulatedInstrument instrument;
};

TEST_F(OnTheBench, TheSpotTracksTheMainMirrorsErrorAtTheBenchsSlope)
{
    auto& control = instrument.control();
    control.laser().setLaser(1);
    control.laser().setTemporaryResistance(200);
    control.laser().setReferenceBeam(false);
    instrument.camera().setMode(CameraMode::Calibration);
    instrument.camera().setCapture(true);
    // The spot on the camera and the main mirror's error as the bench holds it (the unit maps the
    // mirror's axes, so the bench is asked rather than assumed).
    struct Reading
    {
        double x, y, errorX, errorY;
    };
    const auto spotAt = [&](double mirrorX, double mirrorY) {
        control.mems().setMain({mirrorX, mirrorY}, true);
        instrument.sync();
        instrument.dropFrame();
        Reading reading{};
        EXPECT_TRUE(getSpotPosition(&instrument.camera(), reading.x, reading.y, 1000));
        const auto tm1 = instrument.bench().state().tm1;
        reading.errorX = tm1[0];
        reading.errorY = tm1[1];
        return reading;
    };
    // A Gaussian spot of width sigma moved by d pixels: (right - left) / total = erf(d / (sigma sqrt 2)),
    // whose slope at the centre is sqrt(2 / pi) / sigma per pixel.
    const auto truth = instrument.bench().truth();
    const double slope = truth.spotScale * std::sqrt(2 / std::numbers::pi) / truth.spotSigma;
    const double e = 0.0004;
    const std::vector<std::pair<double, double>> directions{{e, 0}, {0, e}};
    for (const auto& [dx, dy] : directions) {
        SCOPED_TRACE(dx);
        const Reading plus = spotAt(dx, dy);
        const Reading minus = spotAt(-dx, -dy);
        const double errorX = plus.errorX - minus.errorX;
        const double errorY = plus.errorY - minus.errorY;
        // One error axis moves, and only the spot coordinate of that axis follows it.
        ASSERT_NEAR(std::abs(errorX) + std::abs(errorY), 2 * e, 1e-12);
        if (errorX != 0) {
            EXPECT_NEAR((plus.x - minus.x) / errorX, slope, 0.02 * slope);
            EXPECT_NEAR(plus.y, minus.y, 1e-12);
        } else {
            EXPECT_NEAR((plus.y - minus.y) / errorY, slope, 0.02 * slope);
            EXPECT_NEAR(plus.x, minus.x, 1e-12);
        }
    }
}

} // namespace
} // namespace zv::devices::test

namespace zv::devices::test {
namespace {

/// The bench without noise, the laser on, the camera grabbing in calibration mode (exposure
/// 1000 us) with the acquisition mode at 700 us, so that the current exposure tells the mode.
class DacTuning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto truth = instrument.bench().truth();
        truth.noise = 0;
        instrument.bench().setTruth(truth);
        instrument.control().laser().setLaser(1);
        instrument.camera().updateModeSettings(CameraMode::Acquisition, 700, 0.0);
        instrument.camera().setMode(CameraMode::Calibration);
        instrument.camera().setCapture(true);
        for (std::uint64_t dac = 80; dac <= 120; ++dac)
            params.dacGainLut[dac] = 0.1 + static_cast<double>(dac) / 1000;
        params.dacStart = 90;
        params.dacEnd = 110;
    }

    /// The bench's optimum over the range: each DAC set, one frame, the metric computed directly.
    std::uint64_t benchOptimum()
    {
        std::uint64_t best = 0;
        double bestCost = std::numeric_limits<double>::infinity();
        for (std::uint64_t dac = params.dacStart; dac <= params.dacEnd; ++dac) {
            instrument.control().laser().setTemporaryResistance(dac);
            instrument.sync();
            instrument.dropFrame();
            const double cost = directMetric(instrument.camera().waitForImage());
            if (cost < bestCost) {
                bestCost = cost;
                best = dac;
            }
        }
        return best;
    }

    // Small holograms render well within the tuning's 100 ms settling time, also under the sanitizers.
    EmulatedInstrument instrument{instrumentConfiguration(), nullptr, 1000, 256};
    CalibGlobalParams params;
    std::atomic<bool> abort{false};
};

TEST_F(DacTuning, ChoosesTheBenchsContrastOptimumWithItsGainInTheAcquisitionMode)
{
    const double gainBefore = instrument.camera().currentGain();
    ASSERT_TRUE(utils::tuneAndSetDac(instrument.control(), instrument.camera(), params, abort));
    instrument.sync();
    const auto chosen = static_cast<std::uint64_t>(instrument.bench().state().dac);
    EXPECT_EQ(instrument.control().laser().resistance(), chosen);
    EXPECT_DOUBLE_EQ(instrument.camera().modeGain(CameraMode::Acquisition), params.dacGainLut.at(chosen));
    EXPECT_DOUBLE_EQ(instrument.camera().currentGain(), params.dacGainLut.at(chosen));
    EXPECT_NE(instrument.camera().currentGain(), gainBefore);
    EXPECT_DOUBLE_EQ(instrument.camera().currentExposure(), 700);

    instrument.camera().setMode(CameraMode::Calibration);
    const std::uint64_t optimum = benchOptimum();
    EXPECT_GE(chosen + 1, optimum);
    EXPECT_LE(chosen, optimum + 1);
}

TEST_F(DacTuning, ARangeOfOneValueSetsThatValueAndItsGain)
{
    params.dacStart = params.dacEnd = 97;
    ASSERT_TRUE(utils::tuneAndSetDac(instrument.control(), instrument.camera(), params, abort));
    instrument.sync();
    EXPECT_EQ(instrument.bench().state().dac, 97);
    EXPECT_DOUBLE_EQ(instrument.camera().modeGain(CameraMode::Acquisition), params.dacGainLut.at(97));
}

TEST_F(DacTuning, EachValueOfTheRangeWaitsOneHundredMillisecondsOfItsDelayProviderBeforeItsFrame)
{
    params.dacStart = 96;
    params.dacEnd = 98;
    InstrumentDelays delays;
    std::vector<std::uint64_t> dacAtEachPause;
    delays.hook = [&] {
        instrument.sync();
        dacAtEachPause.push_back(static_cast<std::uint64_t>(instrument.bench().state().dac));
        // The frame the tuning takes next shows the value just set.
        instrument.dropFrame();
    };
    ASSERT_TRUE(utils::tuneAndSetDac(instrument.control(), instrument.camera(), params, abort, delays));
    EXPECT_EQ(delays.delays(),
              std::vector<zv::test::RecordingDelayProvider::Duration>(3, std::chrono::milliseconds(100)));
    EXPECT_EQ(dacAtEachPause, (std::vector<std::uint64_t>{96, 97, 98}));
    instrument.sync();
    const auto chosen = static_cast<std::uint64_t>(instrument.bench().state().dac);
    EXPECT_GE(chosen, 96u);
    EXPECT_LE(chosen, 98u);
}

TEST_F(DacTuning, AnAbortLeavesGainAndModeAsTheyWere)
{
    const double modeGain = instrument.camera().modeGain(CameraMode::Acquisition);
    const double gain = instrument.camera().currentGain();
    abort = true;
    zv::test::LogCapture log;
    EXPECT_FALSE(utils::tuneAndSetDac(instrument.control(), instrument.camera(), params, abort));
    EXPECT_TRUE(log.contains("Abort request in DynDacTuning"));
    EXPECT_DOUBLE_EQ(instrument.camera().modeGain(CameraMode::Acquisition), modeGain);
    EXPECT_DOUBLE_EQ(instrument.camera().currentGain(), gain);
    EXPECT_DOUBLE_EQ(instrument.camera().currentExposure(), 1000);
}

TEST_F(DacTuning, RefusesACameraThatDoesNotGrabAndABestDacWithoutGain)
{
    instrument.camera().setCapture(false);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !instrument.camera().isCapturing(); }));
    zv::test::expectLoggedThrow<LogicError>(
        [&] { utils::tuneAndSetDac(instrument.control(), instrument.camera(), params, abort); },
        "Camera should be on when entering tuneAndSetDac function");
    instrument.camera().setCapture(true);
    ASSERT_TRUE(testing::processEventsUntil([&] { return instrument.camera().isCapturing(); }));
    params.dacGainLut.clear();
    params.dacStart = params.dacEnd = 100;
    EXPECT_THROW(utils::tuneAndSetDac(instrument.control(), instrument.camera(), params, abort), std::out_of_range);
}

/// The lines the unit accepted, one per line, without the keep-alive pings that may fall between.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        if (line != "PINGHOST")
            text += line + "\n";
    return text;
}

TEST(CalibrationTransfer, TheOpdTableTakesFineRowsAndElseTheConfiguredMirrorsWithOneWarningEach)
{
    EmulatedInstrument instrument;
    CalibRoiParams::opdTraj_t trajectory;
    trajectory.insert(0, 502);
    trajectory.insert(800, 501);
    trajectory.insert(1600, 502);
    trajectory.insert(2400, 500);
    CalibGlobalParams params;
    params.fineOpdLut[501] = RefMemsPosition{1, 2, 3, 4, 5, 6};
    params.fineOpdLut[503] = RefMemsPosition{7, 7, 7, 7, 7, 7};
    zv::test::LogCapture log;
    const auto rows = utils::opdLutForTrajectory(instrument.control(), trajectory, params);
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::vector<int>> expected{
        {500, 100, 200, 150, 300, 50, 50}, {501, 1, 2, 3, 4, 5, 6}, {502, 100, 200, 150, 300, 50, 50}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EXPECT_EQ((std::vector<int>{row.position, row.tm2x, row.tm2y, row.tm3x, row.tm3y, row.tm4x, row.tm4y}),
                  expected[i]);
    }
    EXPECT_EQ(log.matching("not present in Fine OPD Lut").size(), 2u);
    EXPECT_TRUE(log.contains("Required Opd Position (500) not present in Fine OPD Lut ! Used config LUT.",
                             spdlog::level::warn));

    // The table, then the trajectory over it (the unit maps the mirrors' axes and signs); the driver
    // then moves to the entry of the arm's position.
    utils::sendOpdTrajectory(instrument.control(), trajectory, params);
    instrument.sync();
    EXPECT_EQ(joined(instrument.unit().lines()),
              "OPD LUT SET 500 -200 100 300 -150 50 50 501 -2 1 4 -3 6 5 502 -200 100 300 "
              "-150 50 50 END\nOPD TRA SET 0 2 800 1 1600 2 2400 0 END\n"
              "OPD MV 502 -200 100 300 -150 50 50 END\n");
}

TEST(CalibrationTransfer, TheTrajectoryWaitsOneHundredMillisecondsOfItsDelayProviderAfterTheTable)
{
    EmulatedInstrument instrument;
    CalibRoiParams::opdTraj_t trajectory;
    trajectory.insert(0, 500);
    trajectory.insert(800, 501);
    CalibGlobalParams params;
    params.fineOpdLut[500] = RefMemsPosition{1, 2, 3, 4, 5, 6};
    params.fineOpdLut[501] = RefMemsPosition{1, 2, 3, 4, 5, 6};
    InstrumentDelays delays;
    std::string sentAtThePause;
    delays.hook = [&] {
        instrument.sync();
        sentAtThePause = joined(instrument.unit().lines());
    };
    utils::sendOpdTrajectory(instrument.control(), trajectory, params, delays);
    instrument.sync();
    EXPECT_EQ(delays.delays(), std::vector<zv::test::RecordingDelayProvider::Duration>{std::chrono::milliseconds(100)});
    // The pause falls between the table and the trajectory.
    EXPECT_EQ(sentAtThePause.rfind("OPD LUT SET", 0), 0u) << sentAtThePause;
    EXPECT_EQ(sentAtThePause.find("OPD TRA"), std::string::npos) << sentAtThePause;
    EXPECT_NE(joined(instrument.unit().lines()).find("OPD TRA SET 0 0 800 1 END"), std::string::npos);
}

TEST(CalibrationTransfer, TheMainMirrorsCoefficientsAreSentAndRecordedAsADiagnostic)
{
    EmulatedInstrument instrument;
    zv::test::TemporaryDir folder;
    const auto file = folder.path() / "diagnostics.sqlite";
    const CalibRoiParams::tm1Calib_t coefficients({0.1, 0.02, 0.001}, {-0.05, 0.0, 0.004}, {0.0, 0.003}, {0.02, 0.0});
    {
        diagnostics::Diagnostics recording(file.string());
        utils::sendTm1Calib(instrument.control(), coefficients);
    }
    instrument.sync();
    // The reset, then the coefficients (in the unit's axis order).
    EXPECT_EQ(joined(instrument.unit().lines()),
              "MEMS FOU 0\nMEMS FOU 3 -0.05000 0.10000 0.02000 0.00000 0.00000 0.02000 "
              "0.00000 0.00300 0.00400 0.00100\n");
    const auto outcome =
        zv::test::runProgram({"sqlite3", "-batch", "-readonly", file.string(), "SELECT variable, message FROM event;"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(outcome.output, "tm1_coeffs|np.array([0.1, -0.05, 0, 0.02, 0.02, 0, 0.003, 0, 0.001, 0.004])\n");
}

} // namespace
} // namespace zv::devices::test
