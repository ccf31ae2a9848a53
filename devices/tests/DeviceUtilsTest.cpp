// The device utilities: the spot measurement and the Fourier analysis on plain data and on the
// optical bench, the tuning metric against a direct computation, the calibration transfers as the
// emulated control unit receives them, and the DAC tuning on the bench.

#include "EmulatedInstrumentFixture.h"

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
