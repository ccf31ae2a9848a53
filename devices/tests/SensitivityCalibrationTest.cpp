// The hardware autofocus's sensitivity calibration: the two fits on their own, and the scan inside
// the device-thread object's machine with the test playing the microscope (stage moves, the
// snapshot's camera work), over painted spots and over the optical bench's autofocus spot.

#include "LaserSpotImages.h"
#include "MachineProbe.h"
#include "TestCalibrationHelper.h"
#include <devices/testing/TestMicroscope.h>

#include "impls/Morvane_P.h"
#include <devices/state/HardwareAutofocusSnapshotState.h>
#include <devices/state/SensitivityCalibration.h>

#include <framestore/processing/LaserSpotDetection.h>
#include <hardware/camera/CameraImageSource.h>
#include <hardware/testbench/OpticalBench.h>
#include <memory/UnmanagedConstArray.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ServerThread.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <opencv2/core/utility.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using state::HardwareAutofocusSnapshotState;
using state::SensitivityCalibration;
using Image = PlaneData<unsigned char>;
using Point = SensitivityCalibration::Point;

// Upper bound of waitForAny. It is spent in full only when the awaited output does not come, and
// the wait then returns false.
constexpr auto WAIT = std::chrono::seconds(30);
// The painted images have their centre at x = 300, y = 200, the same point lineScan starts from.
constexpr int ROWS = 400;
constexpr int COLUMNS = 600;

#if defined(__SANITIZE_THREAD__)
// The spot detection hands OpenCV's loops to TBB workers that synchronise inside an uninstrumented
// library; on the calling thread the detector sees every access of the detection itself.
const bool openCvOnCallingThread = (cv::setNumThreads(0), true);
#endif

// --- The fits ------------------------------------------------------------------------------------

AutofocusLaserSettings settingsNeeding(int spots, double maxResidual = 50.0)
{
    // The other settings keep their defaults, so a fit can be refused here by the spot count or by
    // the residual limit under test.
    AutofocusLaserSettings settings;
    settings.minDetectedSpots = spots;
    settings.maxAvgResidual = maxResidual;
    return settings;
}

/// The spots of a scan from +60 to -60 um moving s pixels per um along (ax, ay) from (300, 200).
std::vector<Point> lineScan(double s, double ax, double ay)
{
    // Dividing by the length makes (ax, ay) a pure direction, so s alone sets the travel per
    // micrometre whatever the length of the vector.
    const double n = std::hypot(ax, ay);
    std::vector<Point> points;
    // 13 heights, from 60 down to 60 - 10 * 12 = -60, in the order a scan with the default
    // settings visits them.
    for (int i = 0; i < 13; ++i) {
        const double z = 60.0 - 10.0 * i;
        points.push_back({z, 300.0 + s * z * ax / n, 200.0 + s * z * ay / n});
    }
    return points;
}

// The four cases cover each combination of signs of the axis. The slope of a line is the same for
// both directions along it, so the sign has to come from how x and y change with z, while the
// sensitivity stays positive.
TEST(SensitivityFit, GivesTheTravelPerMicrometreAndTheDirectionOfTravelAsZGrows)
{
    struct Case
    {
        const char* name;
        double s, ax, ay;
    };
    for (const Case& c : {Case{"right and down", 5.2, 1.0, 0.1}, Case{"left and up", 3.0, -1.0, -0.4},
                          Case{"left and down", 2.0, -1.0, 0.5}, Case{"right and up", 0.8, 1.0, -2.0}}) {
        SCOPED_TRACE(c.name);
        const auto fit = SensitivityCalibration::fit(lineScan(c.s, c.ax, c.ay), settingsNeeding(10));
        const double n = std::hypot(c.ax, c.ay);
        EXPECT_NEAR(fit.sensitivity, c.s, 1e-9);
        EXPECT_NEAR(fit.axis[0], c.ax / n, 1e-9);
        EXPECT_NEAR(fit.axis[1], c.ay / n, 1e-9);
        EXPECT_NEAR(fit.residual, 0.0, 1e-12);
    }
}

TEST(SensitivityFit, TheResidualLimitIsInclusive)
{
    // Residuals +1, -1, -1, +1 around y = x: a mean squared residual of exactly 1.
    const std::vector<Point> points{{30, 0, 1}, {20, 1, 0}, {10, 2, 1}, {0, 3, 4}};
    // y = x is the exact least-squares line here: the residuals sum to 0, and weighted by x they
    // give 0 - 1 - 2 + 3 = 0. Their squares sum to 4 over 4 points, so the mean is 1, which passes
    // a limit of 1.0 and fails one of 0.999.
    const auto fit = SensitivityCalibration::fit(points, settingsNeeding(4, 1.0));
    EXPECT_EQ(fit.residual, 1.0);
    zv::test::expectLoggedThrow<RuntimeError>([&] { SensitivityCalibration::fit(points, settingsNeeding(4, 0.999)); },
                                              "Average residual 1 is above the limit: 0.999");
}

TEST(SensitivityFit, RefusesTooFewSpotsAndASpotMovingAlongTheImageColumns)
{
    auto points = lineScan(5.2, 1.0, 0.1);
    // Keeps the first nine of the 13 points, one fewer than the ten asked for.
    points.resize(9);
    zv::test::expectLoggedThrow<RuntimeError>([&] { SensitivityCalibration::fit(points, settingsNeeding(10)); },
                                              "Not enough points to compute sensitivity: 9 required=10");
    // Below two points the straight-line fit itself refuses.
    points.resize(1);
    // With one spot required, one point passes the count check and reaches the line fit, which
    // needs two.
    zv::test::expectLoggedThrow<RuntimeError>([&] { SensitivityCalibration::fit(points, settingsNeeding(1)); },
                                              "Not enough points to fit: 1");
    // With ax = 0 each point has x = 300 exactly, so y cannot be written as a function of x.
    zv::test::expectLoggedThrow<RuntimeError>(
        [] { SensitivityCalibration::fit(lineScan(5.2, 0.0, 1.0), settingsNeeding(10)); },
        "Cannot fit a vertical line (infinite slope)");
}

// --- The scan in the device-thread object's machine ---------------------------------------------

/// Outputs recorded where they are emitted (the device thread), read and waited for by the test.
class Outputs
{
public:
    void add(const std::string& item, double value = 0.0)
    {
        // m_items and m_values are parallel: both grow under one lock, so entry i of one belongs
        // to entry i of the other.
        std::lock_guard lock(m_mutex);
        m_items.push_back(item);
        m_values.push_back(value);
        m_changed.notify_all();
    }
    bool waitForAny(const std::vector<std::string>& items)
    {
        std::unique_lock lock(m_mutex);
        // The predicate searches everything recorded since the fixture was built, as nothing is
        // ever removed. An item that came before the call is therefore not missed, but one left by
        // an earlier calibration also satisfies the wait at once.
        return m_changed.wait_for(lock, WAIT, [&] {
            return std::any_of(items.begin(), items.end(), [&](const std::string& item) {
                return std::find(m_items.begin(), m_items.end(), item) != m_items.end();
            });
        });
    }
    /// The values recorded with item, in order.
    std::vector<double> values(const std::string& item) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<double> found;
        for (std::size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i] == item)
                found.push_back(m_values[i]);
        return found;
    }
    // Takes no lock itself: values locks m_mutex, and std::mutex must not be locked twice by one
    // thread.
    std::size_t count(const std::string& item) const { return values(item).size(); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_items;
    std::vector<double> m_values;
};

/// The device-thread object with the hardware autofocus wired. The test plays the microscope: a
/// stage move ends at once (the stage's z is the test's), and each snapshot is answered with one
/// image that imageAt paints for the stage's z.
class SensitivityScan : public ::testing::Test
{
protected:
    void SetUp() override { m_config = std::make_unique<zv::appConfig::AppConfig>((m_dir / "appConfig.xml").string()); }

    void TearDown() override
    {
        // The probe was built on *d, so it goes before the microscope. The microscope is destroyed
        // on the creator thread, where start made it.
        probe.reset();
        creator.run([this] { microscope.reset(); });
    }

    /// Builds the machine with these settings (the state copies them when it is wired) and waits
    /// for "idle".
    void start(const AutofocusLaserSettings& settings)
    {
        microscope.reset(creator.run([this] { return new TestMicroscope(*m_config); }));
        d = microscope->d;
        scan = d->sensitivityCalibration;
        // The settings must be in place before initializeAutofocus wires the state; a later change
        // to d->laserSettings would not reach the copy.
        creator.run([this, settings] {
            d->laserSettings = settings;
            d->initializeAutofocus(std::make_shared<TestCalibrationHelper>(), int(AutofocusType::Hardware));
        });
        probe = std::make_unique<MachineProbe>(*d);
        // The replies are connected before the machine starts, so the first request from the scan
        // already finds the test answering.
        wireAsTheMicroscope();
        creator.run([this] { microscope->start(); });
        // zvReady is sent only once "connecting" is active, so that the signal meets a state that
        // is waiting for it.
        ASSERT_TRUE(probe->waitActive(d->connecting));
        microscope->runAndWait([this] { emit d->zvReady(); });
        ASSERT_TRUE(probe->waitActive(d->idle));
    }

    /// Runs one calibration; true when it reached "finished" or "errorFinish".
    bool runCalibration()
    {
        // Counted before the start signal, so the wait below asks for one entry into "checkReady"
        // more than the earlier runs left behind.
        const int ends = probe->entryCount("checkReady");
        microscope->runAndWait([this] { emit d->startSensitivityCalibration(); });
        // Two waits are needed. The output says how the scan ended, but in a second run it may be
        // an old one; the new entry into "checkReady" shows that this run is over and its final
        // sub-state has been recorded.
        return outputs.waitForAny({"newSensitivity", "finishedWithError"})
               && probe->waitEntries("checkReady", ends + 1);
    }

    /// The sub-state entered last before the machine returned to "checkReady".
    std::string finalSubState()
    {
        const auto entries = probe->entries();
        // The search runs backwards, so the element after the match is the state entered just
        // before it: for a list ending in "finished", "checkReady" the result is "finished".
        // Without a "checkReady", or with nothing before it, the result is "none".
        const auto last = std::find(entries.rbegin(), entries.rend(), "checkReady");
        if (last == entries.rend() || std::next(last) == entries.rend())
            return "none";
        return *std::next(last);
    }

    void wireAsTheMicroscope()
    {
        // Direct connections run the lambdas inside the emit, on the emitting thread, so stageZ
        // and the recorded outputs are up to date before the emit returns.
        const auto direct = Qt::DirectConnection;
        auto* snapshot = scan->snapshotState();
        QObject::connect(
            scan, &SensitivityCalibration::moveStageZ, scan,
            [this](Distance dz) {
                // Moves are relative and in metres, while stageZ adds them up in micrometres: a
                // move of 60e-6 adds 60.
                stageZ += dz.count() * 1e6;
                outputs.add("moveStageZ", dz.count() * 1e6);
                d->runOnDeviceThread([this] { scan->movementDone(); });
            },
            direct);
        // Stands in for the camera set-up: the snapshot asks to be initialised and is told at once
        // that the hardware autofocus is ready.
        QObject::connect(
            snapshot, &HardwareAutofocusSnapshotState::initialise, snapshot,
            [this] { d->runOnDeviceThread([this] { emit d->hardwareAutofocusReady(); }); }, direct);
        QObject::connect(
            snapshot, &HardwareAutofocusSnapshotState::acquire, snapshot,
            [this] {
                // imageAt has to be set before the first shot, because calling an empty
                // std::function throws. The image is painted for the height reached by the moves
                // so far.
                const Image image = imageAt(stageZ);
                d->runOnDeviceThread([this, image] {
                    // The image is handed over first and announced second, so whatever reacts to
                    // the signal finds it in the snapshot state.
                    scan->snapshotState()->acceptRawImages(d->sensitivity, {image});
                    emit d->hardwareAutofocusImageReceived();
                });
            },
            direct);
        // The snapshot asks for the camera to be stopped when it finishes; this reply tells it
        // that the camera has stopped.
        QObject::connect(
            snapshot, &HardwareAutofocusSnapshotState::finishing, snapshot,
            [this] { d->runOnDeviceThread([this] { emit scan->snapshotState()->cameraStopped(); }); }, direct);
        QObject::connect(
            scan, &SensitivityCalibration::newImage, scan,
            [this](const DistanceMicrometres& z, const Image&) { outputs.add("newImage", z.count()); }, direct);
        QObject::connect(
            scan, &SensitivityCalibration::newSensitivity, scan,
            [this](double sensitivity, const std::array<double, 2>& axis) {
                // Three separate entries: a thread waiting for "newSensitivity" can wake before
                // the axis is recorded. The tests read the axis after runCalibration has also seen
                // the machine back in "checkReady".
                outputs.add("newSensitivity", sensitivity);
                outputs.add("axisX", axis[0]);
                outputs.add("axisY", axis[1]);
            },
            direct);
        QObject::connect(
            scan, &SensitivityCalibration::finishedWithError, scan, [this] { outputs.add("finishedWithError"); },
            direct);
    }

    /// The image answered at a stage height (micrometres from the start); device thread.
    std::function<Image(double)> imageAt;
    // Starts at 0 and is not reset between calibrations by the fixture, so a test that scans twice
    // from the same height has to put it back itself.
    double stageZ = 0.0; // device thread

    // Declared before m_config, so the directory that holds the configuration file is destroyed
    // after the configuration object.
    zv::test::TemporaryDir m_dir;
    zv::test::LogCapture log;
    zv::test::ServerThread creator;
    std::unique_ptr<zv::appConfig::AppConfig> m_config;
    std::unique_ptr<TestMicroscope> microscope;
    // Null until start has run; the bench test uses this to tell whether the machine already
    // exists.
    Morvane_P* d = nullptr;
    SensitivityCalibration* scan = nullptr;
    std::unique_ptr<MachineProbe> probe;
    Outputs outputs;
};

/// A disc that moves s pixels per micrometre along (ax, ay) from the image centre; missing where
/// hidden says so.
std::function<Image(double)> movingDisc(
    double s, double ax, double ay, std::function<bool(double)> hidden = [](double) { return false; })
{
    const double n = std::hypot(ax, ay);
    // Captures by value, because the returned function is called long after the arguments of
    // movingDisc are gone.
    return [=](double z) {
        if (hidden(z))
            return Image(ROWS, COLUMNS);
        return disc(ROWS, COLUMNS, COLUMNS / 2.0 + s * z * ax / n, ROWS / 2.0 + s * z * ay / n, 80);
    };
}

// One row of the scan table: range and step in micrometres, and the exact heights at which images
// are expected.
struct HeightsCase
{
    const char* name;
    double range;
    double step;
    std::vector<double> heights;
};

class ScanHeights : public SensitivityScan, public ::testing::WithParamInterface<HeightsCase>
{
};

TEST_P(ScanHeights, TheScanVisitsHalfTheRangeUpThenStepsDownToTheLastHeightNotBelowMinusHalfTheRange)
{
    const auto& c = GetParam();
    AutofocusLaserSettings settings;
    settings.range = c.range;
    settings.step = c.step;
    imageAt = movingDisc(2.0, 1.0, 0.2);
    start(settings);
    ASSERT_TRUE(runCalibration());
    EXPECT_EQ(finalSubState(), "finished");
    // Exact comparison works because the expected heights are whole or half micrometres, which a
    // double holds without rounding; the scan has to report them just as exactly.
    EXPECT_EQ(outputs.values("newImage"), c.heights);
    // One move up by half the range, then one step down per further image.
    const auto moves = outputs.values("moveStageZ");
    // As many moves as images: 13 images take one move up and 12 steps down. A move back to the
    // start after the last image would break this count.
    ASSERT_EQ(moves.size(), c.heights.size());
    EXPECT_DOUBLE_EQ(moves.front(), c.range / 2.0);
    // Compared with a small tolerance, unlike the heights, because each move has been converted
    // from metres to micrometres.
    for (std::size_t i = 1; i < moves.size(); ++i)
        EXPECT_DOUBLE_EQ(moves[i], -c.step);
    // The disc is visible at each height, so each image has to yield a point.
    EXPECT_EQ(scan->points().size(), c.heights.size());
    // Far looser than the 1e-9 of the pure fits, because these spots come from detection in a
    // pixel image.
    EXPECT_NEAR(outputs.values("newSensitivity").at(0), 2.0, 0.01);
}

std::vector<double> heights(double first, double step, int count)
{
    std::vector<double> result;
    // Multiplies instead of subtracting repeatedly, so no rounding error builds up: heights(62.5,
    // 10, 13) ends at 62.5 - 120 = -57.5.
    for (int i = 0; i < count; ++i)
        result.push_back(first - step * i);
    return result;
}

// A range of 125 starts at 62.5 and stops at -57.5, since the next step, to -67.5, would pass
// -62.5. A range of 110 goes from 55 to -55 in 12 images. Neither of the two has an image at
// height 0, yet the calibration must still find its reference spot and finish.
INSTANTIATE_TEST_SUITE_P(Table, ScanHeights,
                         ::testing::Values(HeightsCase{"defaults", 120.0, 10.0, heights(60.0, 10.0, 13)},
                                           HeightsCase{"notAMultipleOfTwoSteps", 125.0, 10.0, heights(62.5, 10.0, 13)},
                                           HeightsCase{"noHeightAtTheStart", 110.0, 10.0, heights(55.0, 10.0, 12)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SensitivityScan, ASpotMovingLeftAsZGrowsGivesAPositiveSensitivityAndAnAxisPointingLeft)
{
    imageAt = movingDisc(1.5, -1.0, -0.3);
    start(AutofocusLaserSettings{});
    ASSERT_TRUE(runCalibration());
    EXPECT_EQ(finalSubState(), "finished");
    // The length of (-1, -0.3) is about 1.044, so the expected axis is about (-0.958, -0.287). The
    // minus signs belong to the axis; the sensitivity stays at +1.5.
    const double n = std::hypot(1.0, 0.3);
    EXPECT_NEAR(outputs.values("newSensitivity").at(0), 1.5, 0.01);
    EXPECT_NEAR(outputs.values("axisX").at(0), -1.0 / n, 0.005);
    EXPECT_NEAR(outputs.values("axisY").at(0), -0.3 / n, 0.005);
    EXPECT_TRUE(log.contains("Computed sensitivity=", spdlog::level::info));
}

/// The offset of the disc at the centre as the detection finds it (a whole number of pixels).
std::array<double, 2> detectedOffset(double dx, double dy)
{
    const Image image = disc(ROWS, COLUMNS, COLUMNS / 2.0 + dx, ROWS / 2.0 + dy, 80);
    // The view refers to the pixels of image, which therefore has to stay alive until the
    // detection is done.
    const memory::UnmanagedConstArray<unsigned char, 2> view({std::size_t(ROWS), std::size_t(COLUMNS)}, image.data());
    // Default settings, as in the test that uses this offset: that test changes just the two
    // offset limits, so the scan detects the same spot as this call.
    const AutofocusLaserSettings settings;
    const auto spot = framedata::detectLaserSpot(view, {settings.gaussianBlurSigmaX, settings.gaussianBlurSigmaY},
                                                 settings.minSpotDiameter, settings.minSpotIntensity, nullptr, false);
    return {spot->x - COLUMNS / 2.0, spot->y - ROWS / 2.0};
}

TEST_F(SensitivityScan, AReferenceSpotExactlyAtTheOffsetLimitsIsAccepted)
{
    const auto offset = detectedOffset(40, -30);
    // The limits are integers. A fractional offset would be cut off by the casts below, and the
    // spot would no longer lie exactly on the limit.
    ASSERT_EQ(offset[0], std::round(offset[0]));
    ASSERT_EQ(offset[1], std::round(offset[1]));
    AutofocusLaserSettings settings;
    // The limits are set to the measured distances themselves, so a strict comparison in the scan
    // would refuse this spot.
    settings.maxSpotOffsetX = static_cast<int>(std::abs(offset[0]));
    settings.maxSpotOffsetY = static_cast<int>(std::abs(offset[1]));
    // At z = 0 the disc is painted at (340, 170), that is 40 right of and 30 above the centre. It
    // moves along x alone, so the offset in y is the same at each height.
    imageAt = [](double z) { return disc(ROWS, COLUMNS, COLUMNS / 2.0 + 40 + 2.0 * z, ROWS / 2.0 - 30, 80); };
    start(settings);
    ASSERT_TRUE(runCalibration());
    EXPECT_EQ(finalSubState(), "finished");
    EXPECT_TRUE(
        log.contains("Reference offset from center=40, -30 (acceptance criterion is < 40, 30)", spdlog::level::debug));
}

// One way for a scan to fail: configure edits the default settings, imageAt paints the shots, and
// logged is a part of the error message expected in the log.
struct FailureCase
{
    const char* name;
    std::function<void(AutofocusLaserSettings&)> configure;
    std::function<Image(double)> imageAt;
    const char* logged;
};

class ScanFailures : public SensitivityScan, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(ScanFailures, EndInErrorFinishWithTheCauseLogged)
{
    const auto& c = GetParam();
    AutofocusLaserSettings settings;
    c.configure(settings);
    imageAt = c.imageAt;
    start(settings);
    ASSERT_TRUE(runCalibration());
    EXPECT_EQ(finalSubState(), "errorFinish");
    // Exactly one error and no result: a failed scan must not also publish a sensitivity.
    EXPECT_EQ(outputs.count("finishedWithError"), 1u);
    EXPECT_EQ(outputs.count("newSensitivity"), 0u);
    EXPECT_TRUE(log.contains(c.logged, spdlog::level::err)) << c.logged;
    // Raised through the library's helper only: logged once, never again as a caught error.
    EXPECT_FALSE(log.contains("Error caught:", spdlog::level::err));
}

// Heights are 60 to -60 in steps of 10. Hiding |z| < 1 removes just the shot at 0, the reference.
// The two offset cases put the reference 30 and 25 pixels from the centre against a limit of 20,
// each along one axis. Hiding z > 25 loses 60, 50, 40 and 30, which leaves 9 of 13 spots where 10
// are needed.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanFailures,
    ::testing::Values(
        FailureCase{"noReferenceSpot", [](AutofocusLaserSettings&) {},
                    movingDisc(2.0, 1.0, 0.0, [](double z) { return std::abs(z) < 1; }),
                    "No spot could be detected for the reference z"},
        FailureCase{"referenceTooFarAlongX", [](AutofocusLaserSettings& s) { s.maxSpotOffsetX = 20; },
                    [](double z) { return disc(ROWS, COLUMNS, COLUMNS / 2.0 + 30 + 2.0 * z, ROWS / 2.0, 80); },
                    "Reference spot is too far from the center"},
        FailureCase{"referenceTooFarAlongY", [](AutofocusLaserSettings& s) { s.maxSpotOffsetY = 20; },
                    [](double z) { return disc(ROWS, COLUMNS, COLUMNS / 2.0 + 2.0 * z, ROWS / 2.0 - 25, 80); },
                    "Reference spot is too far from the center"},
        FailureCase{"fourSpotsLost", [](AutofocusLaserSettings&) {},
                    movingDisc(2.0, 1.0, 0.0, [](double z) { return z > 25; }),
                    "Not enough points to compute sensitivity: 9 required=10"},
        FailureCase{"spotMovingAlongTheColumns", [](AutofocusLaserSettings&) {}, movingDisc(2.0, 0.0, 1.0),
                    "Cannot fit a vertical line (infinite slope)"},
        FailureCase{"spotsOffTheLine", [](AutofocusLaserSettings& s) { s.maxAvgResidual = 1.0; },
                    [](double z) {
                        // Neighbouring heights are moved 6 pixels to opposite sides of the line: z
                        // = 20 gives +6, z = 10 and z = -10 give -6. The mean squared residual is
                        // then about 36, far above the limit of 1. Rounding matters, since a
                        // height of 29.999 would be cut to 2 by the cast alone and land on the
                        // wrong side.
                        const double wobble = (static_cast<int>(std::lround(z / 10.0)) % 2 == 0) ? 6.0 : -6.0;
                        return disc(ROWS, COLUMNS, COLUMNS / 2.0 + 2.0 * z, ROWS / 2.0 + wobble, 80);
                    },
                    "is above the limit: 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SensitivityScan, ASpotLostAwayFromTheStartIsLoggedAndTheScanGoesOn)
{
    imageAt = movingDisc(2.0, 1.0, 0.1, [](double z) { return z == 30.0 || z == -50.0; });
    start(AutofocusLaserSettings{});
    ASSERT_TRUE(runCalibration());
    EXPECT_EQ(finalSubState(), "finished");
    // 13 heights less the two hidden ones. That is still at least the 10 spots needed, and the
    // reference at 0 is visible, so the two logged errors do not end the scan.
    EXPECT_EQ(scan->points().size(), 11u);
    EXPECT_TRUE(log.contains("No spot could be detected for z = 30", spdlog::level::err));
    EXPECT_TRUE(log.contains("No spot could be detected for z = -50", spdlog::level::err));
}

TEST_F(SensitivityScan, AShotWithoutAnImageEndsTheScanAndEachEntryStartsAFreshScan)
{
    // Counts across both scans. The lambda holds it by reference, so it has to outlive the last
    // shot, which it does as runCalibration waits for the end of each scan.
    int calls = 0;
    imageAt = [&calls](double z) {
        // The first scan's fourth shot has no pixels; the second scan is whole.
        ++calls;
        if (calls == 4)
            return Image(0, 0);
        return disc(ROWS, COLUMNS, COLUMNS / 2.0 + 2.0 * z, ROWS / 2.0, 80);
    };
    start(AutofocusLaserSettings{});
    ASSERT_TRUE(runCalibration());
    EXPECT_EQ(finalSubState(), "errorFinish");
    // The shots at 60, 50 and 40 are reported; the fourth has no pixels and ends the scan without
    // a newImage.
    EXPECT_EQ(outputs.count("newImage"), 3u);
    // After a calibration the machine rests in "checkReady"; another zvReady takes it to "idle",
    // from where the next one can be started.
    microscope->runAndWait([this] { emit d->zvReady(); });
    ASSERT_TRUE(probe->waitActive(d->idle));
    ASSERT_TRUE(runCalibration());
    EXPECT_EQ(outputs.count("newSensitivity"), 1u);
    // 13 and not 16: the three points of the broken first scan must be gone.
    EXPECT_EQ(scan->points().size(), 13u);
}

// --- Over the optical bench ----------------------------------------------------------------------

/// The scan over the bench's autofocus spot: the stage's z is the bench's, the images are the
/// bench's autofocus frames.
class SensitivityOnBench : public SensitivityScan
{
protected:
    static constexpr double START_Z = -100e-6;

    // Call this between scans: it replaces bench and imageAt, which the device thread uses while a
    // scan runs.
    void useBench(double sensitivity, std::array<double, 2> axis)
    {
        bench::BenchTruth truth;
        // The spot's focus height is the height at which the scan starts, so the reference shot at
        // stageZ = 0 is taken there.
        truth.autofocusFocusZ = START_Z;
        truth.autofocusSensitivity = sensitivity;
        truth.autofocusAxis = axis;
        truth.spotSigma = 25;
        truth.countScale = 0.24; // a 240-count peak at 500 us and no gain
        bench = std::make_shared<bench::OpticalBench>(bench::BenchOptics{}, truth);
        imageAt = [this](double z) {
            // Turns the test's micrometres from the start into the bench's absolute metres: z = 60
            // becomes -100e-6 + 60e-6 = -40e-6.
            bench->setStagePosition({0.0, 0.0, START_Z + z * 1e-6});
            CameraFrameRequest request;
            request.mode = CameraMode::HardwareAutofocus;
            request.exposureMicroseconds = 500;
            return bench->render(request);
        };
    }

    std::shared_ptr<bench::OpticalBench> bench;
};

TEST_F(SensitivityOnBench, FindsTheBenchsSensitivityAndAxisInBothDirections)
{
    struct Case
    {
        const char* name;
        double sensitivity;
        std::array<double, 2> axis;
    };
    // Both cases run on one machine, the second after a finished calibration, so this also shows
    // that a new scan is not affected by the one before.
    for (const Case& c : {Case{"along +x", 5.2, {1.0, 0.1}}, Case{"along -x", 3.1, {-1.0, -0.25}}}) {
        SCOPED_TRACE(c.name);
        useBench(c.sensitivity, c.axis);
        if (!d)
            start(AutofocusLaserSettings{});
        else {
            microscope->runAndWait([this] { emit d->zvReady(); });
            ASSERT_TRUE(probe->waitActive(d->idle));
        }
        // Outputs of the first case are still recorded, so the second is checked by the growth of
        // the count and by reading the last value with back().
        const auto before = outputs.count("newSensitivity");
        ASSERT_TRUE(runCalibration());
        EXPECT_EQ(finalSubState(), "finished");
        ASSERT_EQ(outputs.count("newSensitivity"), before + 1);
        const double n = std::hypot(c.axis[0], c.axis[1]);
        // The tolerance is 2 percent of the true value, about 0.1 pixels per micrometre for 5.2.
        EXPECT_NEAR(outputs.values("newSensitivity").back(), c.sensitivity, 0.02 * c.sensitivity);
        EXPECT_NEAR(outputs.values("axisX").back(), c.axis[0] / n, 0.02);
        EXPECT_NEAR(outputs.values("axisY").back(), c.axis[1] / n, 0.02);
        // The scan ends at its last height.
        EXPECT_NEAR(stageZ, -60.0, 1e-9);
        // Puts the stage back for the next case. From -60 the reference spot would be 3.1 * 60 =
        // 186 pixels away from where the bench has it in focus. The write goes through runAndWait
        // because stageZ belongs to the device thread.
        microscope->runAndWait([this] { stageZ = 0.0; });
    }
}

} // namespace
} // namespace zv::devices::test
