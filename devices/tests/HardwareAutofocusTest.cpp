// The laser-spot autofocus: the burst average, the displacement arithmetic, the autofocus and
// snapshot sub-machines inside the device-thread object's machine, the loop against the optical
// bench through the emulated camera and stage, and the laser-spot injection.

#include "LaserSpotImages.h"
#include "MachineProbe.h"
#include "TestCalibrationHelper.h"
#include <devices/testing/TestMicroscope.h>

#include <devices/UserErrors.h>
#include "impls/Morvane_P.h"
#include <devices/state/HardwareAutofocusSnapshotState.h>
#include <devices/state/HardwareAutofocusState.h>

#include <definitions/AcquisitionParams.h>
#include <definitions/CameraSettings.h>
#include <devices/state/HwafLaserMock.h>
#include <framestore/processing/LaserSpotDetection.h>
#include <hardware/DeviceEvents.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/GenicamInterface.h>
#include <hardware/camera/sdk/SimulatedCameraSdk.h>
#include <hardware/factory/DeviceFactories.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/stage/IMotorisedStageDevice.h>
#include <hardware/stage/StageConfiguration.h>
#include <hardware/testbench/BenchImageSource.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/CameraMockData.h>
#include <memory/UnmanagedConstArray.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ServerThread.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <QAbstractTransition>
#include <opencv2/core/utility.hpp>
#include <QStateMachine>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using state::HardwareAutofocusSnapshotState;
using state::HardwareAutofocusState;
using Image = PlaneData<unsigned char>;

// Exercises the autofocus in widening circles: table-driven calls of its arithmetic, then its
// state machine with the test playing camera and stage, then the loop closed over emulated devices
// or a painted spot. Tests hand inputs to the machine through emitOnDeviceThread; direct
// connections write its outputs into locked logs that the test thread waits on. Fixtures extend
// one another through beforeStart, run before the microscope is built, and afterStart, run while
// the machine is still connecting. An operation ends in "checkReady", and zvReady takes the
// machine back to idle for the next one.
constexpr auto WAIT = std::chrono::seconds(20);

#if defined(__SANITIZE_THREAD__)
// The spot detection hands OpenCV's loops to TBB workers that synchronise inside an uninstrumented
// library; on the calling thread the detector sees every access of the detection itself.
const bool openCvOnCallingThread = (cv::setNumThreads(0), true);
#endif

Image filled(int rows, int columns, unsigned char value)
{
    Image image(rows, columns);
    std::fill_n(image.data(), image.elementCount(), value);
    return image;
}

/// The spot as the autofocus finds it with the default settings.
std::optional<framedata::SpotCenter> spotOf(const Image& image)
{
    // The shape is given as rows first, then columns, matching the row-by-row layout that the
    // tests index in image.data().
    const memory::UnmanagedConstArray<unsigned char, 2> view({std::size_t(image.height()), std::size_t(image.width())},
                                                             image.data());
    // A fresh default object, not the fixture's m_settings: a test that changes the detection
    // settings would compare against a spot found with other parameters.
    const AutofocusLaserSettings settings;
    return framedata::detectLaserSpot(view, {settings.gaussianBlurSigmaX, settings.gaussianBlurSigmaY},
                                      settings.minSpotDiameter, settings.minSpotIntensity, nullptr, false);
}

/// Outputs recorded where they are emitted (the device thread), read and waited for by the test.
class SignalLog
{
public:
    // Runs on the emitting thread through direct connections, so the order of the items is the
    // order of emission. The lock makes the push visible to a test thread that is reading or
    // waiting.
    void add(const std::string& item)
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(item);
        m_changed.notify_all();
    }
    // Returns a copy taken under the lock, so a test can iterate over it while the device thread
    // goes on adding items.
    std::vector<std::string> items() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    // Waits until the item has been logged at least count times since the log was created, and
    // returns false after WAIT. Nothing clears the log, so waiting for a second occurrence needs
    // count = 2; with the default of 1 the first one would satisfy the wait at once.
    bool waitFor(const std::string& item, int count = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, WAIT,
                                  [&] { return std::count(m_items.begin(), m_items.end(), item) >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_items;
};

// --- The burst average ---------------------------------------------------------------------------

class BurstAverage : public ::testing::Test
{
protected:
    // The connection has no context object, so Qt calls the lambda directly inside the emission.
    // The results are therefore already in published when processRawImages returns, and the tests
    // need no wait.
    BurstAverage()
    {
        QObject::connect(&snapshot, &HardwareAutofocusSnapshotState::hardwareAutofocusImage,
                         [this](const AutofocusSensitivity& s, const Image& image) {
                             published.push_back(image);
                             sensitivities.push_back(s);
                         });
    }

    HardwareAutofocusSnapshotState snapshot{nullptr};
    std::vector<Image> published;
    std::vector<AutofocusSensitivity> sensitivities;
};

struct AverageCase
{
    const char* name;
    // The number of values is the size of the burst; a case with six values averages six images.
    std::vector<unsigned char> values; // one uniform image per value
    unsigned char expected;
};

class BurstAverageTable : public BurstAverage, public ::testing::WithParamInterface<AverageCase>
{
};

// Uniform images make the expected value the same for the whole picture, so one number per case is
// enough. The sensitivity passed in has to come out unchanged together with the average, because
// the displacement is later computed from that pair.
TEST_P(BurstAverageTable, EachPixelIsTheMeanRoundedHalfAwayFromZero)
{
    std::vector<Image> burst;
    for (const unsigned char value : GetParam().values) {
        burst.push_back(filled(3, 5, value));
    }
    const auto sensitivity = sensitivityOf(4.5, 0.6, 0.8);
    snapshot.processRawImages(sensitivity, burst);
    // One burst gives one published image, however many frames went in.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(sensitivities.front(), sensitivity);
    const Image& average = published.front();
    ASSERT_EQ(average.height(), 3);
    ASSERT_EQ(average.width(), 5);
    for (std::size_t i = 0; i < average.elementCount(); ++i) {
        ASSERT_EQ(average.data()[i], GetParam().expected) << i;
    }
}

// Halves go up: {1, 2} has the mean 1.5 and gives 2, {0, 255} has 127.5 and gives 128. Thirds go
// to the nearest: 32 / 3 = 10.67 gives 11 and 1 / 3 gives 0. Six white images add up to 1530,
// which an accumulator of one byte could not hold, and still have to give 255.
INSTANTIATE_TEST_SUITE_P(Table, BurstAverageTable,
                         ::testing::Values(AverageCase{"oneImage", {7}, 7}, AverageCase{"halfGoesUp", {1, 2}, 2},
                                           AverageCase{"extremes", {0, 255}, 128},
                                           AverageCase{"twoThirds", {10, 11, 11}, 11},
                                           AverageCase{"oneThird", {0, 0, 1}, 0},
                                           AverageCase{"white", {255, 255, 255, 255, 255, 255}, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// The pixels differ from one another, so a mix-up of positions shows, which the uniform images of
// the table cannot reveal.
TEST_F(BurstAverage, PixelsAreAveragedOneByOneAndOneImageComesBackUnchanged)
{
    Image ramp(4, 6);
    Image other(4, 6);
    for (std::size_t i = 0; i < ramp.elementCount(); ++i) {
        // With 24 pixels the ramp ends at 23 * 11 = 253 and the other image at 255 - 69 = 186, so
        // both stay within a byte. Their sum at pixel i is 255 + 8i, which is odd, so each mean
        // ends in .5 and tests the rounding: pixel 0 gives 127.5 and so 128, pixel 23 gives 219.5
        // and so 220.
        ramp.data()[i] = static_cast<unsigned char>(i * 11);
        other.data()[i] = static_cast<unsigned char>(255 - i * 3);
    }
    snapshot.processRawImages({}, {ramp});
    snapshot.processRawImages({}, {ramp, other});
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(std::equal(ramp.data(), ramp.data() + ramp.elementCount(), published[0].data()));
    for (std::size_t i = 0; i < ramp.elementCount(); ++i) {
        const double mean = (ramp.data()[i] + other.data()[i]) / 2.0;
        EXPECT_EQ(published[1].data()[i], static_cast<unsigned char>(std::round(mean))) << i;
    }
}

// Compares the published average with a plain reference calculation for bursts of 1 to 7 frames.
// The seed is fixed, so a failing run can be repeated with the same pixels.
TEST_F(BurstAverage, ALargeBurstMatchesTheMeanOfFloatSumsPixelByPixel)
{
    // Several blocks and a partial one; random pixels, from 1 to 7 images.
    std::mt19937 random(73);
    // The distribution draws int because the standard does not define uniform_int_distribution for
    // character types; the cast to a byte below loses nothing for 0 to 255.
    std::uniform_int_distribution<int> value(0, 255);
    for (int count = 1; count <= 7; ++count) {
        SCOPED_TRACE(count);
        std::vector<Image> burst;
        for (int i = 0; i < count; ++i) {
            // 97 * 211 = 20467 pixels, an odd number, so the image does not divide evenly into
            // blocks of a power of two and the remainder is tested as well.
            Image frame(97, 211);
            std::generate_n(frame.data(), frame.elementCount(),
                            [&] { return static_cast<unsigned char>(value(random)); });
            burst.push_back(frame);
        }
        // Emptied for each burst size so that the size check below counts this burst's output
        // alone.
        published.clear();
        snapshot.processRawImages({}, burst);
        ASSERT_EQ(published.size(), 1u);
        std::size_t wrong = 0;
        for (std::size_t p = 0; p < burst.front().elementCount(); ++p) {
            // The largest sum is 7 * 255 = 1785. Integers of that size are exact in a float, so
            // the reference result does not depend on the order of the additions.
            float sum = 0.0f;
            for (const Image& frame : burst) {
                sum += static_cast<float>(frame.data()[p]);
            }
            const float mean = std::round(sum / static_cast<float>(count));
            // Mismatches are counted and checked once after the loop, since an expectation per
            // pixel could print thousands of messages for one mistake.
            wrong += published.front().data()[p] != static_cast<unsigned char>(std::clamp(mean, 0.0f, 255.0f));
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// Four kinds of unusable burst: none at all, images of different width, images of different
// orientation, and images without pixels. Each has to throw before anything is published, which
// the check at the end covers for the four together.
TEST_F(BurstAverage, UnusableBurstsThrowAndPublishNothing)
{
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { snapshot.processRawImages({}, {}); }, "Empty list of images");
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] {
            snapshot.processRawImages({}, {filled(3, 5, 1), filled(3, 4, 1)});
        },
        "Inconsistent images dimension");
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] {
            // A 3 x 5 and a 5 x 3 image both have 15 elements, so comparing element counts would
            // let this burst through. The odd one sits in the middle, so comparing just the first
            // and the last would miss it too.
            snapshot.processRawImages({}, {filled(3, 5, 1), filled(5, 3, 1), filled(3, 5, 1)});
        },
        "Inconsistent images dimension");
    zv::test::expectThrowWithMessage<std::logic_error>(
        [&] {
            // Two empty images agree in their dimensions, so they are not reported as
            // inconsistent. They fail with a std::logic_error instead, which is why this check
            // uses another helper than the ones above.
            snapshot.processRawImages({}, {Image(), Image()});
        },
        "Empty arrays are not supported");
    EXPECT_TRUE(published.empty());
}

// --- The displacement arithmetic -------------------------------------------------------------------

struct DisplacementCase
{
    const char* name;
    // The sensitivity is in pixels per micrometre. The axis gives a direction and need not have
    // unit length, since the calculation divides by its length.
    double sensitivity, axisX, axisY;
    // Positions in pixels, x along the columns and y along the rows; the offset is spot minus
    // reference.
    double spotX, spotY, referenceX, referenceY;
    int rows, columns;
    // The value before and after the limit. They differ exactly in the cases that expect clamping,
    // and the test derives the expected flag from that.
    double computed, used; // micrometres
};

class DisplacementTable : public ::testing::TestWithParam<DisplacementCase>
{
};

// Checks the two displacements, the clamped flag and the warning together, so that a clamped move
// cannot go unlogged and a move within the limit cannot raise a false warning.
TEST_P(DisplacementTable, TheSpotOffsetAlongTheAxisOverTheSensitivityClampedToHalfTheImage)
{
    const auto& c = GetParam();
    zv::test::LogCapture log;
    const auto d = HardwareAutofocusState::displacement(sensitivityOf(c.sensitivity, c.axisX, c.axisY), c.spotX,
                                                        c.spotY, c.referenceX, c.referenceY, c.rows, c.columns);
    EXPECT_NEAR(d.computed, c.computed, 1e-9);
    EXPECT_NEAR(d.used, c.used, 1e-9);
    // The table's literals are compared exactly: "atTheLimit" has 100.0 twice, so reaching the
    // limit without passing it does not count as clamped.
    EXPECT_EQ(d.clamped, c.computed != c.used);
    EXPECT_EQ(log.contains("Displacement clamped from", spdlog::level::warn), d.clamped);
}

// The sign is negative because the move has to undo the offset. "axisNotOfUnitLength": the offset
// (6, 8) times (3, 4) is 50, divided by the length 5 and the sensitivity 5 gives 2, so -2 um.
// "negativeAxis": (0, -10) times (0, -2) is 20, divided by 2 and 1 gives -10 um.
// "smallestSensitivity": 0.0001 px over 0.0001 px/um gives -1 um, at the lowest sensitivity still
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, DisplacementTable,
    ::testing::Values(
        // dz = -(offset . axis) / (|axis| s)
        DisplacementCase{"onReference", 2.0, 1.0, 0.0, 300, 200, 300, 200, 400, 600, 0.0, 0.0},
        DisplacementCase{"alongX", 2.0, 1.0, 0.0, 310, 200, 300, 200, 400, 600, -5.0, -5.0},
        DisplacementCase{"acrossTheAxisCountsNothing", 2.0, 1.0, 0.0, 300, 260, 300, 200, 400, 600, 0.0, 0.0},
        DisplacementCase{"axisNotOfUnitLength", 5.0, 3.0, 4.0, 306, 208, 300, 200, 400, 600, -2.0, -2.0},
        DisplacementCase{"negativeAxis", 1.0, 0.0, -2.0, 300, 190, 300, 200, 400, 600, -10.0, -10.0},
        // L = |(rows ax + columns ay) k / 2|: 400 / 2 / 2 = 100 um along x.
        DisplacementCase{"clampedAbove", 2.0, 1.0, 0.0, 300, 200, 800, 200, 400, 600, 250.0, 100.0},
        DisplacementCase{"clampedBelow", 2.0, 1.0, 0.0, 800, 200, 300, 200, 400, 600, -250.0, -100.0},
        DisplacementCase{"atTheLimit", 2.0, 1.0, 0.0, 300, 200, 500, 200, 400, 600, 100.0, 100.0},
        // The columns count along y: 600 / 1 / 2 = 300 um.
        DisplacementCase{"clampedAlongY", 1.0, 0.0, 1.0, 300, 0, 300, 500, 400, 600, 500.0, 300.0},
        DisplacementCase{"smallestSensitivity", 0.0001, 1.0, 0.0, 300.0001, 200, 300, 200, 400, 600, -1.0, -1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The sensitivity and the length of the axis are divisors, so values near or at zero have to be
// refused before the division. NaN needs its own cases: it compares false with any bound, so a
// check that merely asks whether the value is below the minimum would let it through.
TEST(Displacement, SensitivitiesBelowTheSmallestAndUnusableAxesAreRefused)
{
    const auto call = [](double s, double ax, double ay) {
        // Captures by value, because s, ax and ay are parameters of the outer lambda and are gone
        // by the time the returned one is called.
        return [=] { HardwareAutofocusState::displacement(sensitivityOf(s, ax, ay), 310, 200, 300, 200, 400, 600); };
    };
    zv::test::expectLoggedThrow<zv::RuntimeError>(call(0.00009, 1, 0), "Wrong sensitivity value: 9e-05");
    zv::test::expectLoggedThrow<zv::RuntimeError>(call(0.0, 1, 0), "Wrong sensitivity value: 0");
    zv::test::expectLoggedThrow<zv::RuntimeError>(call(-3.0, 1, 0), "Wrong sensitivity value: -3");
    zv::test::expectLoggedThrow<zv::RuntimeError>(call(std::nan(""), 1, 0), "Wrong sensitivity value: nan");
    zv::test::expectLoggedThrow<zv::RuntimeError>(call(2.0, 0, 0), "Wrong sensitivity axis: (0, 0)");
    zv::test::expectLoggedThrow<zv::RuntimeError>(call(2.0, std::nan(""), 1), "Wrong sensitivity axis: (nan, 1)");
}

// --- Inside the device-thread object's machine ------------------------------------------------------

/// The device-thread object with the hardware autofocus wired, a probe of its states and a log of
/// the autofocus's outputs.
class HwafMachine : public ::testing::Test
{
protected:
    // The order matters. beforeStart has to come first, so that registered emulated devices and
    // changed settings are in place when the microscope is built and wired. The probe and the log
    // are attached before start(), so they see the first states and outputs. zvReady is emitted
    // after afterStart, so a fixture's devices are ready before the machine becomes idle.
    void SetUp() override
    {
        m_config = std::make_unique<zv::appConfig::AppConfig>((m_dir / "appConfig.xml").string());
        beforeStart();
        // Built on the creator thread rather than on the test's own; TearDown has to delete it
        // there as well, because Qt objects belong to the thread they were created on.
        microscope.reset(creator.run([this] { return new TestMicroscope(*m_config); }));
        d = microscope->d;
        hwaf = d->hardwareAutofocus;
        shot = d->hardwareAutofocusSnapshot;
        // The autofocus copies the settings when it is wired.
        creator.run([this] {
            d->laserSettings = m_settings;
            d->sensitivity = m_sensitivity;
            d->initializeAutofocus(std::make_shared<TestCalibrationHelper>(), int(AutofocusType::Hardware));
        });
        probe = std::make_unique<MachineProbe>(*d);
        recordOutputs();
        // Created on the creator thread so that calls posted to it run there, next to the stage's
        // objects.
        creationCalls.reset(creator.run([] { return new zv::test::ThreadCalls; }));
        creator.run([this] { microscope->start(); });
        ASSERT_TRUE(probe->waitActive(d->connecting));
        afterStart();
        emitOnDeviceThread([this] { emit d->zvReady(); });
        ASSERT_TRUE(probe->waitActive(d->idle));
    }

    // The probe refers to the device-thread object and has to go before the microscope. The other
    // two objects are deleted on the thread that created them.
    void TearDown() override
    {
        probe.reset();
        creator.run([this] {
            microscope.reset();
            creationCalls.reset();
        });
    }

    // Overrides run before the microscope exists, so d, hwaf and shot are still null here. In
    // afterStart they are set and the machine is connecting.
    virtual void beforeStart() {}
    virtual void afterStart() {}

    // Connects the autofocus's own snapshot sub-machine and the stand-alone one to the same log,
    // which is enough because a test starts one or the other. The hardwareAutofocusImage signal
    // stores its image without adding an item, so it does not appear in the expected output lists.
    void recordOutputs()
    {
        // A direct connection records on the emitting thread at the moment of emission; a queued
        // one would deliver later and could change the order relative to other signals.
        const auto direct = Qt::DirectConnection;
        auto* snapshot = hwaf->snapshotState();
        for (HardwareAutofocusSnapshotState* s : {snapshot, shot}) {
            QObject::connect(
                s, &HardwareAutofocusSnapshotState::initialise, s, [this] { outputs.add("initialise"); }, direct);
            QObject::connect(
                s, &HardwareAutofocusSnapshotState::acquire, s, [this] { outputs.add("acquire"); }, direct);
            QObject::connect(
                s, &HardwareAutofocusSnapshotState::finishing, s, [this] { outputs.add("finishing"); }, direct);
            QObject::connect(
                s, &HardwareAutofocusSnapshotState::exitCameraStartCaptureError, s,
                [this] { outputs.add("exitCameraStartCaptureError"); }, direct);
            QObject::connect(
                s, &HardwareAutofocusSnapshotState::exitImageError, s, [this] { outputs.add("exitImageError"); },
                direct);
            QObject::connect(
                s, &HardwareAutofocusSnapshotState::hardwareAutofocusImage, s,
                [this](const AutofocusSensitivity&, const Image& image) {
                    std::lock_guard lock(m_imagesMutex);
                    m_images.push_back(image);
                },
                direct);
        }
        QObject::connect(
            hwaf, &HardwareAutofocusState::newImage, hwaf,
            [this](const AutofocusSensitivity&, std::uint64_t iteration, const Image&) {
                outputs.add("newImage " + std::to_string(iteration));
            },
            direct);
        QObject::connect(
            hwaf, &HardwareAutofocusState::moveStageZ, hwaf,
            [this](Distance dz) {
                outputs.add("moveStageZ");
                std::lock_guard lock(m_imagesMutex);
                // Distances are kept in metres, as count() gives them; the tables are in
                // micrometres and convert by 1e6.
                m_moves.push_back(dz.count());
            },
            direct);
        QObject::connect(
            hwaf, &HardwareAutofocusState::notConverged, hwaf,
            [this](Distance dz) {
                outputs.add("notConverged");
                std::lock_guard lock(m_imagesMutex);
                m_notConverged.push_back(dz.count());
            },
            direct);
        QObject::connect(
            hwaf, &HardwareAutofocusState::success, hwaf, [this] { outputs.add("success"); }, direct);
        QObject::connect(
            hwaf, &HardwareAutofocusState::finishedWithError, hwaf, [this] { outputs.add("finishedWithError"); },
            direct);
        QObject::connect(
            microscope.get(), &TestMicroscope::unexpectedError, microscope.get(),
            [this](const ZVError& error) {
                outputs.add("unexpectedError");
                std::lock_guard lock(m_imagesMutex);
                m_unexpected.push_back(error.explanation);
            },
            direct);
    }

    // Returns after the call has run on the device thread, which is what lets tests pass lambdas
    // that capture locals by reference. An empty call serves as a barrier behind work queued there
    // earlier.
    void emitOnDeviceThread(const std::function<void()>& call) { microscope->runAndWait(call); }

    void startAutofocus(FocusInfo::Coordinates reference)
    {
        // The count is taken before the request, so the entry cannot slip by unseen. Waiting for
        // an entry rather than for the state to be active also covers an autofocus that leaves the
        // state at once, as it does with an empty reference.
        const int entries = probe->entryCount("hardwareAutofocus");
        emitOnDeviceThread([this, reference] { emit d->startAutofocus(reference); });
        ASSERT_TRUE(probe->waitEntries("hardwareAutofocus", entries + 1));
    }

    /// The entry before the last "checkReady": the final sub-state the operation ended in.
    std::string finalSubState()
    {
        // A lost device may take the machine on to "connecting" at once: wait for the entry.
        EXPECT_TRUE(probe->waitEntries("checkReady", ++m_operations));
        // m_operations rises with each call, so this function has to be called once per finished
        // operation. A second call for the same operation would wait for a "checkReady" that does
        // not come, and a skipped call would let the next one return too early.
        const auto entries = probe->entries();
        const auto last = std::find(entries.rbegin(), entries.rend(), "checkReady");
        // Searching from the back finds the latest "checkReady". The answer is "none" when there
        // is none or when nothing was entered before it.
        if (last == entries.rend() || std::next(last) == entries.rend()) {
            return "none";
        }
        // The iterator runs backwards, so the next element is the one entered just before: with
        // "finishing", "finished", "checkReady" the result is "finished".
        return *std::next(last);
    }

    // Like the three accessors after it, copies under the lock because the device thread may still
    // be appending.
    std::vector<double> moves()
    {
        std::lock_guard lock(m_imagesMutex);
        return m_moves;
    }
    std::vector<double> notConvergedMoves()
    {
        std::lock_guard lock(m_imagesMutex);
        return m_notConverged;
    }
    std::vector<std::string> unexpected()
    {
        std::lock_guard lock(m_imagesMutex);
        return m_unexpected;
    }
    std::vector<Image> images()
    {
        std::lock_guard lock(m_imagesMutex);
        return m_images;
    }

    zv::test::TemporaryDir m_dir;
    zv::test::LogCapture log;
    // The thread that builds and deletes the microscope. It is declared before the objects that
    // live on it, so it is destroyed after them.
    zv::test::ServerThread creator;
    /// Calls posted, without waiting, to the thread that built the microscope (the stage's thread).
    std::unique_ptr<zv::test::ThreadCalls> creationCalls;
    std::unique_ptr<zv::appConfig::AppConfig> m_config;
    // Copied into the device-thread object during SetUp; a fixture that wants other values has to
    // change them in beforeStart.
    AutofocusLaserSettings m_settings;
    // 2 px/um along x, so an offset of 10 px asks for a move of 5 um.
    AutofocusSensitivity m_sensitivity = sensitivityOf(2.0, 1.0, 0.0);
    std::unique_ptr<TestMicroscope> microscope;
    // This pointer and the two after it refer to objects reached through the microscope. They are
    // null before SetUp has built it and must not be used after TearDown has deleted it.
    Morvane_P* d = nullptr;
    HardwareAutofocusState* hwaf = nullptr;
    HardwareAutofocusSnapshotState* shot = nullptr;
    std::unique_ptr<MachineProbe> probe;
    SignalLog outputs;

private:
    // The number of operations whose end has been awaited so far, used by finalSubState to know
    // which "checkReady" is the next.
    int m_operations = 0;
    // Guards the four vectors below, which the device thread writes and the test reads. The log of
    // outputs has a lock of its own.
    std::mutex m_imagesMutex;
    std::vector<Image> m_images;
    std::vector<double> m_moves;
    std::vector<double> m_notConverged;
    std::vector<std::string> m_unexpected;
};

// The test plays the microscope's part: the camera's answers, the burst, the end of the moves.
enum class Input
{
    Ready,         // the camera grabs in autofocus mode
    Burst,         // a burst with the spot at the next position of the case
    BlackBurst,    // a burst without a spot
    EmptyBurst,    // a burst without images
    ImageReceived, // the burst was handed over
    // Sent by the snapshot state itself, not by the device-thread object, and has an effect just
    // while the snapshot is finishing.
    CameraStopped,
    TimeOut,
    Disconnect,
    MovementDone,
};

// A small picture keeps the table fast. Its 400 rows set the limit of a move along x: 400 / 2
// px/um / 2 = 100 um.
constexpr int ROWS = 400;
constexpr int COLUMNS = 600;

struct AutofocusCase
{
    const char* name;
    FocusInfo::Coordinates reference;
    // Needs at least one entry for each Burst input of the case; the test reads them with at(),
    // which throws if they run out.
    std::vector<double> spotXs; // the spot's column in each burst (row 200)
    std::vector<Input> inputs;
    // Travels with the burst, not with the settings: the displacement uses the value that arrives
    // with the images, and so one case can have an unusable sensitivity without rebuilding the
    // fixture.
    double sensitivity;
    std::string final;
    std::vector<std::string> outputs;
    std::vector<double> moves; // micrometres
};

// The centre of the 600 x 400 picture.
const FocusInfo::Coordinates REF = std::make_pair(300.0, 200.0);

// The four answers of one successful shot, in the order the sub-machine expects them. An autofocus
// of several iterations repeats them with a MovementDone in between.
std::vector<Input> shotInputs()
{
    return {Input::Ready, Input::Burst, Input::ImageReceived, Input::CameraStopped};
}

// Joins input lists so that a case reads as a sequence of shots and moves. The first operand is
// taken by value and extended, which leaves the caller's list unchanged.
std::vector<Input> operator+(std::vector<Input> a, const std::vector<Input>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class AutofocusTable : public HwafMachine, public ::testing::WithParamInterface<AutofocusCase>
{
};

// Plays the inputs one by one on the device thread, then compares the final sub-state, the full
// list of outputs and the moves. Comparing the whole list also catches an output that is extra or
// out of order.
TEST_P(AutofocusTable, InputsGiveTheFinalSubStateAndTheOutputsInOrder)
{
    const AutofocusCase& c = GetParam();
    startAutofocus(c.reference);
    std::size_t burst = 0;
    const auto sensitivity = sensitivityOf(c.sensitivity, 1.0, 0.0);
    for (const Input input : c.inputs) {
        emitOnDeviceThread([&] {
            switch (input) {
            case Input::Ready:
                emit d->hardwareAutofocusReady();
                break;
            case Input::Burst: {
                // The position advances with each burst, which stands for the spot having moved
                // with the stage. Both images of the burst are the same, so their average is the
                // spot itself.
                const Image spot = disc(ROWS, COLUMNS, c.spotXs.at(burst++), 200, 80);
                hwaf->snapshotState()->acceptRawImages(sensitivity, {spot, spot});
                break;
            }
            case Input::BlackBurst:
                hwaf->snapshotState()->acceptRawImages(sensitivity, {filled(ROWS, COLUMNS, 0)});
                break;
            case Input::EmptyBurst:
                hwaf->snapshotState()->acceptRawImages(sensitivity, {});
                break;
            case Input::ImageReceived:
                emit d->hardwareAutofocusImageReceived();
                break;
            case Input::CameraStopped:
                emit hwaf->snapshotState()->cameraStopped();
                break;
            case Input::TimeOut:
                emit d->unexpectedTimeOut();
                break;
            case Input::Disconnect:
                emit d->disconnected(CameraDisconnection());
                break;
            case Input::MovementDone:
                hwaf->movementDone();
                break;
            }
        });
    }
    // Comes before the other checks because it waits for the end of the operation; until then the
    // outputs and moves may be incomplete.
    EXPECT_EQ(finalSubState(), c.final);
    EXPECT_EQ(outputs.items(), c.outputs);
    const auto moved = moves();
    ASSERT_EQ(moved.size(), c.moves.size());
    for (std::size_t i = 0; i < moved.size(); ++i) {
        // The 0.01 um allowed correspond to 0.02 px at 2 px/um and leave room for the detection,
        // which measures the spot instead of being told its position.
        EXPECT_NEAR(moved[i] * 1e6, c.moves[i], 0.01) << i;
    }
}

// The outputs of a first iteration up to the camera's stop. The number is the iteration, so later
// iterations are spelt out with "newImage 2" and "newImage 3".
const std::vector<std::string> ONE_IMAGE{"initialise", "acquire", "newImage 1", "finishing"};

// The counterpart for output lists. Taking the first operand by value lets the constant ONE_IMAGE
// be used as the start of many lists.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// With the reference at 310 and the spot at 300 the move is -(300 - 310) / 2 = 5 um.
// "budgetUsedUp" keeps the spot at 300, so the same move is asked three times; the last one is
// reported by notConverged and the run still ends in success. A time-out before Ready is ignored,
// while a later one ends in an error. A disconnection is an error before the image has arrived;
// afterwards the image is still evaluated.
INSTANTIATE_TEST_SUITE_P(
    Table, AutofocusTable,
    ::testing::Values(
        AutofocusCase{"spotOnTheReference",
                      REF,
                      {300},
                      shotInputs(),
                      2.0,
                      "finished",
                      ONE_IMAGE + std::vector<std::string>{"success"},
                      {}},
        AutofocusCase{
            "oneMoveThenOnTheReference",
            std::make_pair(310.0, 200.0),
            {300, 310},
            shotInputs() + std::vector<Input>{Input::MovementDone} + shotInputs(),
            2.0,
            "finished",
            ONE_IMAGE
                + std::vector<std::string>{"moveStageZ", "initialise", "acquire", "newImage 2", "finishing", "success"},
            {5.0}},
        AutofocusCase{"budgetUsedUp",
                      std::make_pair(310.0, 200.0),
                      {300, 300, 300},
                      shotInputs() + std::vector<Input>{Input::MovementDone} + shotInputs()
                          + std::vector<Input>{Input::MovementDone} + shotInputs()
                          + std::vector<Input>{Input::MovementDone},
                      2.0,
                      "finished",
                      {"initialise", "acquire", "newImage 1", "finishing", "moveStageZ", "initialise", "acquire",
                       "newImage 2", "finishing", "moveStageZ", "initialise", "acquire", "newImage 3", "finishing",
                       "moveStageZ", "notConverged", "success"},
                      {5.0, 5.0, 5.0}},
        // 105 um asked, 100 um (half the 400 rows at 2 px/um) allowed.
        AutofocusCase{
            "clampedMove",
            std::make_pair(510.0, 200.0),
            {300, 510},
            shotInputs() + std::vector<Input>{Input::MovementDone} + shotInputs(),
            2.0,
            "finished",
            ONE_IMAGE
                + std::vector<std::string>{"moveStageZ", "initialise", "acquire", "newImage 2", "finishing", "success"},
            {100.0}},
        AutofocusCase{"initializingHasNoTimeOut",
                      REF,
                      {300},
                      std::vector<Input>{Input::TimeOut} + shotInputs(),
                      2.0,
                      "finished",
                      ONE_IMAGE + std::vector<std::string>{"success"},
                      {}},
        AutofocusCase{"captureTimeOut",
                      REF,
                      {},
                      {Input::Ready, Input::TimeOut},
                      2.0,
                      "errorFinish",
                      {"initialise", "acquire", "exitCameraStartCaptureError", "finishedWithError"},
                      {}},
        AutofocusCase{"timeOutWhileFinishing",
                      REF,
                      {300},
                      {Input::Ready, Input::Burst, Input::ImageReceived, Input::TimeOut},
                      2.0,
                      "errorFinish",
                      ONE_IMAGE + std::vector<std::string>{"exitCameraStartCaptureError", "finishedWithError"},
                      {}},
        AutofocusCase{"disconnectedBeforeTheImage",
                      REF,
                      {},
                      {Input::Ready, Input::Disconnect},
                      2.0,
                      "errorFinish",
                      {"initialise", "acquire", "finishedWithError"},
                      {}},
        AutofocusCase{"disconnectedAfterTheImage",
                      REF,
                      {300},
                      {Input::Ready, Input::Burst, Input::ImageReceived, Input::Disconnect},
                      2.0,
                      "finished",
                      ONE_IMAGE + std::vector<std::string>{"success"},
                      {}},
        AutofocusCase{"noSpot",
                      REF,
                      {},
                      {Input::Ready, Input::BlackBurst, Input::ImageReceived, Input::CameraStopped},
                      2.0,
                      "errorFinish",
                      ONE_IMAGE + std::vector<std::string>{"finishedWithError"},
                      {}},
        AutofocusCase{"sensitivityTooSmall",
                      REF,
                      {300},
                      shotInputs(),
                      0.00009,
                      "errorFinish",
                      ONE_IMAGE + std::vector<std::string>{"finishedWithError"},
                      {}},
        AutofocusCase{"refusedBurst",
                      REF,
                      {},
                      {Input::Ready, Input::EmptyBurst},
                      2.0,
                      "errorFinish",
                      {"initialise", "acquire", "unexpectedError", "exitImageError", "finishedWithError"},
                      {}},
        AutofocusCase{
            "emptyReference", FocusInfo::Coordinates(), {}, {}, 2.0, "errorFinish", {"finishedWithError"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Five failing runs on one machine, each followed by zvReady, so it also shows that a failure does
// not keep the next autofocus from starting.
TEST_F(HwafMachine, FailuresAreLoggedWithTheirCause)
{
    startAutofocus(FocusInfo::Coordinates());
    EXPECT_EQ(finalSubState(), "errorFinish");
    EXPECT_TRUE(log.contains("No valid reference for the HW AF spot.", spdlog::level::err));
    // The reference is checked before the camera is involved, so the snapshot is not entered at
    // all.
    EXPECT_EQ(probe->entryCount("hardwareAutofocusSnapshot"), 0);

    emitOnDeviceThread([this] { emit d->zvReady(); });
    startAutofocus(REF);
    // The disconnection follows Ready at once, so there is no image to evaluate and the cause in
    // the log is the missing image, not the lost camera.
    emitOnDeviceThread([this] {
        emit d->hardwareAutofocusReady();
        emit d->disconnected(CameraDisconnection());
    });
    EXPECT_EQ(finalSubState(), "errorFinish");
    EXPECT_TRUE(log.contains("Error caught: No image was acquired", spdlog::level::err));

    emitOnDeviceThread([this] { emit d->zvReady(); });
    startAutofocus(REF);
    emitOnDeviceThread([this] {
        emit d->hardwareAutofocusReady();
        hwaf->snapshotState()->acceptRawImages(sensitivityOf(2.0, 1, 0), {filled(ROWS, COLUMNS, 0)});
        emit d->hardwareAutofocusImageReceived();
        emit hwaf->snapshotState()->cameraStopped();
    });
    EXPECT_EQ(finalSubState(), "errorFinish");
    EXPECT_TRUE(log.contains("Error caught: No spot could be detected.", spdlog::level::err));

    emitOnDeviceThread([this] { emit d->zvReady(); });
    startAutofocus(REF);
    emitOnDeviceThread([this] {
        emit d->hardwareAutofocusReady();
        const Image spot = disc(ROWS, COLUMNS, 300, 200, 80);
        hwaf->snapshotState()->acceptRawImages(sensitivityOf(0.00009, 1, 0), {spot});
        emit d->hardwareAutofocusImageReceived();
        emit hwaf->snapshotState()->cameraStopped();
    });
    EXPECT_EQ(finalSubState(), "errorFinish");
    EXPECT_TRUE(log.contains("Error caught: Wrong sensitivity value: 9e-05", spdlog::level::err));

    emitOnDeviceThread([this] { emit d->zvReady(); });
    startAutofocus(REF);
    emitOnDeviceThread([this] {
        emit d->hardwareAutofocusReady();
        // The heights differ, 3 against 4, so the average is refused when the burst is handed over
        // and no detection takes place.
        hwaf->snapshotState()->acceptRawImages(sensitivityOf(2.0, 1, 0), {filled(3, 3, 1), filled(4, 3, 1)});
    });
    EXPECT_EQ(finalSubState(), "errorFinish");
    // The complete list is compared: the four earlier failures were expected kinds of error and
    // must not have been reported as unexpected.
    EXPECT_EQ(unexpected(), std::vector<std::string>{"Inconsistent images dimension"});
}

class CriterionEdge : public HwafMachine
{
protected:
    // Set here because the settings are copied when the autofocus is wired. 0.25 is a power of
    // two, so it has an exact binary value and the comparison at the limit is not blurred by
    // rounding.
    void beforeStart() override { m_settings.minStageDisplacement = 0.25; }
};

// Fixes the boundary of the stop criterion: the loop ends when the displacement is below the
// minimum, and equality still counts as a move.
TEST_F(CriterionEdge, ADisplacementEqualToTheCriterionStillMovesTheStage)
{
    const Image spot = disc(ROWS, COLUMNS, 300, 200, 80);
    const auto found = spotOf(spot);
    // The reference is derived from the position the detector finds, not from the 300 the disc was
    // drawn at; a small detection error would otherwise shift the displacement off the limit.
    ASSERT_TRUE(found);
    // dz = -(x - (x + 1)) / 4 = 0.25 exactly.
    startAutofocus(std::make_pair(found->x + 1.0, found->y));
    emitOnDeviceThread([&] {
        emit d->hardwareAutofocusReady();
        hwaf->snapshotState()->acceptRawImages(sensitivityOf(4.0, 1, 0), {spot});
        emit d->hardwareAutofocusImageReceived();
        emit hwaf->snapshotState()->cameraStopped();
    });
    ASSERT_TRUE(outputs.waitFor("moveStageZ"));
    EXPECT_EQ(moves(), std::vector<double>{0.25e-6});
    // The list ends with the move, because the test does not report its end and the autofocus
    // keeps waiting for it.
    EXPECT_EQ(outputs.items(), ONE_IMAGE + std::vector<std::string>{"moveStageZ"});
}

// The entry checks: the start request is the one transition meant to enter the autofocus.
class ForeignEvent : public QAbstractTransition
{
public:
    // Lies above QEvent::User, the start of the range Qt leaves to applications, so it does not
    // collide with Qt's own events.
    static constexpr QEvent::Type type = QEvent::Type(QEvent::User + 73);

protected:
    // Accepts the event by its type alone. The transition thus fires for a plain event, without
    // the signal and its arguments that the autofocus expects on entry.
    bool eventTest(QEvent* event) override { return event->type() == type; }
    void onTransition(QEvent*) override {}
};

// The autofocus reads its reference from the arguments of the signal that triggered its entry.
// Here it is entered in three other ways, and each has to end in "errorFinish" without reaching
// the camera.
TEST_F(HwafMachine, AnEntryWithoutTheReferenceEndsInErrorFinishAsAnUnexpectedError)
{
    // The transitions are added on the device thread, where the machine runs, and while idle is
    // active, so they take effect for the signals that follow. The states take ownership of them.
    emitOnDeviceThread([this] {
        d->idle->addTransition(d, &Morvane_P::calibrationParamsSet, hwaf);
        d->idle->addTransition(d, &Morvane_P::motorisedStagePresent, hwaf);
        auto* foreign = new ForeignEvent;
        foreign->setTargetState(hwaf);
        d->idle->addTransition(foreign);
    });
    // The first signal carries no argument and the second entry comes from no signal at all. Both
    // are reported as unexpected errors, with different messages.
    const std::vector<std::pair<std::function<void()>, std::string>> entries{
        {[this] { emit d->calibrationParamsSet(); }, "Transition signal expects exactly one parameters"},
        {[this] { d->machine->postEvent(new QEvent(ForeignEvent::type)); },
         "Transition for this object should only be triggered by the state machine"},
    };
    int errors = 0;
    for (const auto& [enter, message] : entries) {
        SCOPED_TRACE(message);
        emitOnDeviceThread(enter);
        // The log keeps the errors of the earlier rounds, so the wait asks for the running total
        // and not for one occurrence.
        ASSERT_TRUE(outputs.waitFor("finishedWithError", ++errors));
        EXPECT_EQ(finalSubState(), "errorFinish");
        EXPECT_EQ(unexpected().back(), message);
        EXPECT_TRUE(log.contains(message, spdlog::level::err));
        emitOnDeviceThread([this] { emit d->zvReady(); });
        ASSERT_TRUE(probe->waitActive(d->idle));
    }
    // One argument of another type: logged, and the autofocus has no reference.
    emitOnDeviceThread([this] { emit d->motorisedStagePresent(true); });
    // A bool in place of the coordinates is treated more mildly than a missing argument: it is
    // logged and the run goes on as if the reference were empty.
    ASSERT_TRUE(outputs.waitFor("finishedWithError", ++errors));
    EXPECT_EQ(finalSubState(), "errorFinish");
    EXPECT_TRUE(log.contains("Expecting FocusInfo::Coordinates as argument, got: bool", spdlog::level::err));
    EXPECT_TRUE(log.contains("No valid reference for the HW AF spot.", spdlog::level::err));
    // Still the two from the loop; the argument of the wrong type did not add an unexpected error.
    EXPECT_EQ(unexpected().size(), 2u);
    EXPECT_EQ(probe->entryCount("hardwareAutofocusSnapshot"), 0);
}

// The stand-alone shot: the same sub-machine, finished to checkReady.
struct ShotCase
{
    const char* name;
    std::vector<Input> inputs;
    // The name of the snapshot's own final state. Without the autofocus around it the reason stays
    // visible, such as "imageError", where the autofocus would end in "errorFinish".
    std::string final;
    std::vector<std::string> outputs;
};

class ShotTable : public HwafMachine, public ::testing::WithParamInterface<ShotCase>
{
};

// The counterpart of the autofocus table for a shot on its own. The inputs are the same apart from
// those for the stage and the black burst, which the cases here do not use and the switch ignores.
TEST_P(ShotTable, InputsGiveTheFinalSubStateAndTheOutputsInOrder)
{
    emitOnDeviceThread([this] { emit d->startHardwareAutofocusShot(); });
    ASSERT_TRUE(probe->waitActive(shot));
    for (const Input input : GetParam().inputs) {
        emitOnDeviceThread([&] {
            switch (input) {
            case Input::Ready:
                emit d->hardwareAutofocusReady();
                break;
            case Input::Burst:
                shot->acceptRawImages(sensitivityOf(2.0, 1, 0), {disc(ROWS, COLUMNS, 300, 200, 80)});
                break;
            case Input::EmptyBurst:
                shot->acceptRawImages(sensitivityOf(2.0, 1, 0), {});
                break;
            case Input::ImageReceived:
                emit d->hardwareAutofocusImageReceived();
                break;
            case Input::CameraStopped:
                emit shot->cameraStopped();
                break;
            case Input::TimeOut:
                emit d->unexpectedTimeOut();
                break;
            case Input::Disconnect:
                emit d->disconnected(CameraDisconnection());
                break;
            default:
                break;
            }
        });
    }
    EXPECT_EQ(finalSubState(), GetParam().final);
    // No "newImage" is expected here, since that output belongs to the autofocus that evaluates
    // the image and not to the snapshot.
    EXPECT_EQ(outputs.items(), GetParam().outputs);
}

// Shows which input counts in which sub-state. The first time-out of "timeOutAcquiring" comes
// before Ready and has no effect; the second, after Ready, ends the shot. CameraStopped is
// likewise ignored until the image has been received. A disconnection while finishing ends in
// "disconnected" here, whereas the autofocus goes on with the image it already has.
INSTANTIATE_TEST_SUITE_P(
    Table, ShotTable,
    ::testing::Values(ShotCase{"image", shotInputs(), "finished", {"initialise", "acquire", "finishing"}},
                      ShotCase{"timeOutAcquiring",
                               {Input::TimeOut, Input::Ready, Input::TimeOut},
                               "cameraCaptureError",
                               {"initialise", "acquire", "exitCameraStartCaptureError"}},
                      ShotCase{"timeOutFinishing",
                               {Input::Ready, Input::Burst, Input::ImageReceived, Input::TimeOut},
                               "cameraCaptureError",
                               {"initialise", "acquire", "finishing", "exitCameraStartCaptureError"}},
                      ShotCase{"cameraStoppedOnlyWhileFinishing",
                               {Input::CameraStopped, Input::Ready, Input::CameraStopped, Input::Burst,
                                Input::ImageReceived, Input::CameraStopped},
                               "finished",
                               {"initialise", "acquire", "finishing"}},
                      ShotCase{"disconnectedInitializing", {Input::Disconnect}, "disconnected", {"initialise"}},
                      ShotCase{"disconnectedFinishing",
                               {Input::Ready, Input::Burst, Input::ImageReceived, Input::Disconnect},
                               "disconnected",
                               {"initialise", "acquire", "finishing"}},
                      ShotCase{"refusedBurst",
                               {Input::Ready, Input::EmptyBurst},
                               "imageError",
                               {"initialise", "acquire", "unexpectedError", "exitImageError"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The loop on the optical bench ---------------------------------------------------------------

/// The machine with the real stage device on the emulated stage controller; the autofocus's moves
/// go to the stage as the microscope sends them, and the end of each move back to the autofocus.
class HwafWithStage : public HwafMachine
{
protected:
    // The emulated controller has to be registered before SetUp builds the microscope, because the
    // stage device is created on top of it.
    void beforeStart() override
    {
        stageController = std::make_shared<MockStagePortController>(MockStagePortController::Speed(10.0), 1ms);
        registerMotorisedStageSerialMock(stageController);
    }

    void afterStart() override
    {
        ASSERT_NE(d->stage, nullptr);
        // The stage is set up on the creator thread, where its objects live, and has to be idle
        // before a test moves it.
        creator.run([this] {
            d->stage->skipLimits();
            d->stage->setConfiguration(StageConfiguration{});
        });
        ASSERT_TRUE(probe->waitActive(d->stageIdle));
        // Marks the move as asked before the call is posted, so the stage's start report cannot
        // arrive too early to be recognised. Posting instead of waiting keeps the device thread
        // free to receive the reports of the stage.
        QObject::connect(
            hwaf, &HardwareAutofocusState::moveStageZ, hwaf,
            [this](Distance dz) {
                m_move = Move::Asked;
                creationCalls->post([this, dz] { d->stage->moveAxisRelative(Axis::Z, dz); });
            },
            Qt::DirectConnection);
        // The stage reports its moves on its worker: queued to the device thread, in order. Only the
        // stop of the move that started after the request ends it (a late report of an earlier move
        // does not).
        QObject::connect(d->stage->events(), &MotorisedStageDeviceEvents::translationStarted, hwaf, [this] {
            if (m_move == Move::Asked) {
                m_move = Move::Started;
            }
        });
        QObject::connect(d->stage->events(), &MotorisedStageDeviceEvents::movementStopped, hwaf, [this] {
            // Moves made by moveStageTo leave m_move at None, so their end is not passed on and
            // the autofocus hears just about the moves it asked for itself.
            if (m_move == Move::Started) {
                m_move = Move::None;
                hwaf->movementDone();
            }
        });
    }

    // The microscope with its stage goes first and the registered mocks after it; the next test
    // then starts without registered devices.
    void TearDown() override
    {
        HwafMachine::TearDown();
        unregisterAllSerialMocks();
    }

    /// Moves the stage's z where the stage's objects live and waits for the end of the move.
    void moveStageTo(double z)
    {
        // The stage is idle before the move as well, so waiting for the state to be active could
        // return at once. Counting the entries makes sure that it is the idle state after this
        // move.
        const int idleEntries = probe->entryCount("stageIdle");
        creator.run([this, z] { d->stage->moveAxisAbsolute(Axis::Z, Distance(z)); });
        ASSERT_TRUE(probe->waitEntries("stageIdle", idleEntries + 1));
        // In metres: the stage has to arrive within 0.05 um of the target.
        ASSERT_NEAR(stageZ(), z, 0.05e-6);
    }

    // The position as the stage device reports it, in metres.
    double stageZ() const { return d->stage->position().coord(Axis::Z).count(); }

    std::shared_ptr<MockStagePortController> stageController;

private:
    // The way of one autofocus move: None, Asked when the request is emitted, Started with the
    // stage's start report, and back to None when the stage stops. A stop seen in another state
    // than Started is ignored.
    enum class Move
    {
        None,
        Asked,
        Started
    };
    Move m_move = Move::None; // device thread
};

/// The autofocus inside the device-thread object with the emulated stage under the optical bench
/// and the emulated camera rendering the bench's autofocus spot. The test wires the snapshot's steps
/// to the camera and the stage as the microscope does: the camera grabs in autofocus mode, a burst
/// of nbShots frames is averaged, the stage moves by what the autofocus asks.
class HwafOnBench : public HwafWithStage
{
protected:
    // In metres, so 100 um below zero.
    static constexpr double FOCUS_Z = -100e-6;

    // The pixels per micrometre that the bench really produces. The autofocus is told 5.2 in
    // beforeStart whatever this returns, so an override creates a calibration error.
    virtual double benchSensitivity() const { return 5.2; }

    // The base version runs first because it creates the controller that the bench follows. The
    // reference picture has to be rendered before followStage, while the position set by hand is
    // still the one that counts.
    void beforeStart() override
    {
        HwafWithStage::beforeStart();
        bench::BenchTruth truth;
        truth.autofocusFocusZ = FOCUS_Z;
        truth.autofocusSensitivity = benchSensitivity();
        truth.autofocusAxis = {1.0, 0.1};
        truth.spotSigma = 25;
        truth.countScale = 0.24; // a 240-count peak at 500 us and no gain
        bench = std::make_shared<bench::OpticalBench>(bench::BenchOptics{}, truth);
        // The reference is where the spot sits when the stage is at the bench's focus.
        bench->setStagePosition({0.0, 0.0, FOCUS_Z});
        CameraFrameRequest request;
        request.mode = CameraMode::HardwareAutofocus;
        request.exposureMicroseconds = 500;
        const Image atFocus = bench->render(request);
        frameRows = atFocus.height();
        frameColumns = atFocus.width();
        // The reference is measured with the same detector and default settings as in the loop, so
        // a constant bias of the detection appears on both sides and cancels in the offset.
        const auto spot = spotOf(atFocus);
        ASSERT_TRUE(spot);
        reference = std::make_pair(spot->x, spot->y);
        bench->followStage(stageController);
        // The image source shares the bench, so the camera renders the spot for the current
        // position of the stage and the loop is closed.
        registerCameraDeviceMock(std::make_shared<MockCameraController>(1, 30),
                                 [b = bench] { return std::make_unique<bench::BenchImageSource>(b); });
        // The axis has the direction given to the bench above, so any mismatch between calibration
        // and bench is in the sensitivity alone.
        m_sensitivity = sensitivityOf(5.2, 1.0, 0.1);
    }

    // The camera gets a thread and a state machine of its own, so waiting for frames does not
    // block the device thread. The stage is moved last, which puts it 20 um above the focus when
    // the test begins.
    void afterStart() override
    {
        HwafWithStage::afterStart();
        std::promise<void> cameraReady;
        cameraThread.run([this, &cameraReady] {
            cameraCalls = std::make_unique<zv::test::ThreadCalls>();
            cameraMachine = std::make_unique<TraceableStateMachine>(QStringLiteral("cameraMachine"));
            auto* running = new TraceableState(QStringLiteral("running"), QState::ParallelStates, cameraMachine.get());
            camera = createCameraDevice(*running, appConfig::AcquisitionConfig{});
            QObject::connect(
                &camera->events(), &DeviceEvents::ready, cameraCalls.get(),
                [&cameraReady, once = std::make_shared<std::once_flag>()] {
                    // A promise can be fulfilled once, and a second set_value would throw. The
                    // flag also keeps a later ready signal from touching the promise, which is a
                    // local variable of afterStart and gone by then.
                    std::call_once(*once, [&] { cameraReady.set_value(); });
                },
                Qt::DirectConnection);
            cameraMachine->setInitialState(running);
            cameraMachine->start();
        });
        cameraThread.run([this] {
            // The same settings for the four arguments. The 500 equals the exposure of the
            // reference picture, so the spot is as bright in the loop as it was when the reference
            // was measured.
            const auto settings = CameraSettings::fromConfiguration(AcquisitionParams{500, 0.0, 50});
            camera->configure(settings, settings, settings, settings);
        });
        ASSERT_EQ(cameraReady.get_future().wait_for(WAIT), std::future_status::ready);
        wireAsTheMicroscope();
        moveStageTo(FOCUS_Z + 20e-6);
    }

    void TearDown() override
    {
        // Runs on the camera's thread, where the objects were made. The camera goes before the
        // machine, because it was built on a state that the machine owns. The check for null
        // covers a SetUp that stopped before creating the machine.
        cameraThread.run([this] {
            if (cameraMachine) {
                cameraMachine->stop();
            }
            camera.reset();
            cameraMachine.reset();
            cameraCalls.reset();
        });
        HwafWithStage::TearDown();
    }

    // Each step crosses threads twice: the snapshot emits on the device thread, the work is posted
    // to the camera's thread, and the answer is posted back to the device thread, where the
    // signals of the machine have to be emitted.
    void wireAsTheMicroscope()
    {
        auto* snapshot = hwaf->snapshotState();
        const auto direct = Qt::DirectConnection;
        QObject::connect(
            snapshot, &HardwareAutofocusSnapshotState::initialise, snapshot,
            [this] {
                cameraCalls->post([this] {
                    camera->setMode(CameraMode::HardwareAutofocus);
                    camera->setCapture(true);
                    d->runOnDeviceThread([this] { emit d->hardwareAutofocusReady(); });
                });
            },
            direct);
        QObject::connect(
            snapshot, &HardwareAutofocusSnapshotState::acquire, snapshot,
            [this] {
                // Read on the device thread, which owns the settings, and passed to the camera's
                // thread by value.
                const int shots = d->laserSettings.nbShots;
                cameraCalls->post([this, shots] {
                    std::vector<Image> burst;
                    try {
                        for (int i = 0; i < shots; ++i) {
                            burst.push_back(camera->waitForImage());
                        }
                    } catch (const std::exception&) {
                        // A frame that does not come is reported as a time-out, so the snapshot
                        // ends in its capture error instead of waiting for ever; the frames
                        // already collected are dropped.
                        d->runOnDeviceThread([this] { emit d->unexpectedTimeOut(); });
                        return;
                    }
                    d->runOnDeviceThread([this, burst] {
                        // The images are handed over before the received signal, since that signal
                        // lets the snapshot go on to finishing and the autofocus then needs an
                        // image to evaluate.
                        hwaf->snapshotState()->acceptRawImages(d->sensitivity, burst);
                        emit d->hardwareAutofocusImageReceived();
                    });
                });
            },
            direct);
        QObject::connect(
            snapshot, &HardwareAutofocusSnapshotState::finishing, snapshot,
            [this] {
                cameraCalls->post([this] {
                    camera->setCapture(false);
                    d->runOnDeviceThread([this] { emit hwaf->snapshotState()->cameraStopped(); });
                });
            },
            direct);
    }

    std::shared_ptr<bench::OpticalBench> bench;
    FocusInfo::Coordinates reference;
    int frameRows = 0;
    int frameColumns = 0;
    zv::test::ServerThread cameraThread;
    std::unique_ptr<zv::test::ThreadCalls> cameraCalls;
    std::unique_ptr<TraceableStateMachine> cameraMachine;
    std::unique_ptr<ICameraDevice> camera;
};

// The calibration matches the bench, so the first move alone covers the 20 um to within 0.2 um.
// What remains has to be below the stop criterion, so the loop succeeds without using
// notConverged.
TEST_F(HwafOnBench, FromTwentyMicrometresOffFocusTheLoopBringsTheStageToTheFocus)
{
    startAutofocus(reference);
    ASSERT_TRUE(outputs.waitFor("success"));
    EXPECT_EQ(finalSubState(), "finished");
    // minStageDisplacement is in micrometres and the stage's position in metres, hence the factor.
    EXPECT_NEAR(stageZ(), FOCUS_Z, d->laserSettings.minStageDisplacement * 1e-6);
    const auto moved = moves();
    ASSERT_GE(moved.size(), 1u);
    EXPECT_LE(moved.size(), std::size_t(d->laserSettings.maxIterations));
    EXPECT_NEAR(moved.front(), -20e-6, 0.2e-6);
    const auto items = outputs.items();
    EXPECT_EQ(std::count(items.begin(), items.end(), "notConverged"), 0);
    // The frames the autofocus saw were the bench's.
    for (const Image& image : images()) {
        EXPECT_EQ(image.height(), frameRows);
        EXPECT_EQ(image.width(), frameColumns);
    }
}

class HwafOnMiscalibratedBench : public HwafOnBench
{
protected:
    // 5.2 * 1.3 = 6.76 px/um on the bench against the 5.2 the autofocus divides by, so the
    // displacements come out 30 % too large.
    double benchSensitivity() const override { return 5.2 * 1.3; }
};

// Shows the difference between success and convergence: the run ends in "finished" with success,
// and the notConverged just before it is what tells that the last move was not checked by another
// image.
TEST_F(HwafOnMiscalibratedBench, ASensitivityThirtyPercentOffUsesUpTheBudgetAndSaysSo)
{
    startAutofocus(reference);
    ASSERT_TRUE(outputs.waitFor("success"));
    EXPECT_EQ(finalSubState(), "finished");
    const auto items = outputs.items();
    ASSERT_GE(items.size(), 2u);
    // The order of the last two outputs matters: a listener has to hear of the missing convergence
    // before the success that ends the run.
    EXPECT_EQ(items[items.size() - 2], "notConverged");
    EXPECT_EQ(items.back(), "success");
    const auto moved = moves();
    ASSERT_EQ(moved.size(), std::size_t(d->laserSettings.maxIterations));
    // Each move overshoots by 30 %: -26, +7.8, -2.3 um.
    EXPECT_NEAR(moved[0], -26e-6, 0.3e-6);
    // Each move leaves -0.3 times the previous distance: from +20 um the stage goes to -6, then to
    // +1.8 and then to -0.54 um. The moves therefore change sign, and the final distance is below
    // the 1 um allowed at the end.
    EXPECT_GT(moved[1], 0.0);
    // The signal carries the last displacement asked for, the same value that went to the stage.
    EXPECT_EQ(notConvergedMoves(), std::vector<double>{moved.back()});
    EXPECT_TRUE(log.contains("did not converge", spdlog::level::warn));
    // The unverified last move leaves the stage closer to the focus than it started.
    EXPECT_LT(std::abs(stageZ() - FOCUS_Z), 1e-6);
}

// --- The laser-spot injection ----------------------------------------------------------------------

/// The machine with the stage on the emulated controller, an emulated camera over the mock test data
/// (the one the injection accepts) and a camera over the simulated maker's SDK (one it refuses).
class HwafInjection : public HwafWithStage
{
protected:
    // In metres. The stage stands here when a test injects, so this is the height at which the
    // painted spot sits at its centre.
    static constexpr double Z0 = -10e-6;

    void beforeStart() override
    {
        HwafWithStage::beforeStart();
        // Chosen before the camera mock is registered, so that the emulated camera finds its test
        // data when it is created.
        devices::testing::useCameraMockData();
        registerCameraDeviceMock(std::make_shared<MockCameraController>(1));
        m_sensitivity = sensitivityOf(3.0, 1.0, 0.0);
    }

    void afterStart() override
    {
        HwafWithStage::afterStart();
        // Only asked what they are: their life cycles never start.
        cameraParent = std::make_unique<TraceableState>(QStringLiteral("camera"));
        // Two cameras of the same class: this one comes from the registered mock, the other is
        // built on the simulated SDK. The injection therefore has to look deeper than the class to
        // tell them apart.
        emulatedCamera =
            std::make_unique<CameraBasler>(cameraCreatorSlot()(*cameraParent), appConfig::AcquisitionConfig{});
        const auto sdk = std::make_shared<sdk::SimulatedCameraSdk>();
        realCamera = std::make_unique<CameraBasler>(
            [sdk](CameraDeviceEvents& events) { return std::make_unique<GenicamInterface>(events, sdk); },
            appConfig::AcquisitionConfig{});
        moveStageTo(Z0);
    }

    // The machine goes first, then the cameras, and last the state on which the emulated camera
    // was built.
    void TearDown() override
    {
        HwafWithStage::TearDown();
        emulatedCamera.reset();
        realCamera.reset();
        cameraParent.reset();
    }

    /// Injects into the stand-alone shot and lets the device thread install it.
    void inject(zv::tests::HwafSpotFunction spot, ICameraDevice* camera = nullptr)
    {
        // A null camera means the emulated one here, so the test of the refusal cannot use this
        // helper and calls the injection directly.
        zv::tests::injectHwafLaserMock(d, camera ? camera : emulatedCamera.get(), shot, std::move(spot));
        // An empty call that returns once the device thread has got to it, by which time the
        // injected sub-state is installed. Without it a test could start the shot too early.
        emitOnDeviceThread([] {});
    }

    /// Takes one stand-alone shot and returns its image.
    Image takeShot()
    {
        // Remembered so that the check below can tell a new image from those of earlier shots in
        // the same test.
        const std::size_t before = images().size();
        emitOnDeviceThread([this] { emit d->startHardwareAutofocusShot(); });
        // The injected sub-states came after the probe: the shot is the last entry it saw.
        EXPECT_EQ(finalSubState(), "hardwareAutofocusSnapshot");
        // Takes the machine back to idle, so that a test can take several shots in a row.
        emitOnDeviceThread([this] { emit d->zvReady(); });
        EXPECT_TRUE(probe->waitActive(d->idle));
        const auto all = images();
        EXPECT_EQ(all.size(), before + 1);
        // The guard matters when the shot failed: the expectation above does not stop the
        // function, and back() on an empty vector would be undefined.
        return all.empty() ? Image() : all.back();
    }

    /// The painter covers a pixel from its corner, the detector measures from its centre: the
    /// painted spot is found up to half a pixel up and left of where it was asked for.
    static constexpr double PAINT_TOLERANCE = 0.6;

    void expectSpotAt(const Image& image, double x, double y, double tolerance = PAINT_TOLERANCE)
    {
        ASSERT_EQ(image.height(), 1216);
        ASSERT_EQ(image.width(), 1936);
        // Stops here when no spot is found, since the comparisons below read its position.
        const auto spot = spotOf(image);
        ASSERT_TRUE(spot);
        EXPECT_NEAR(spot->x, x, tolerance);
        EXPECT_NEAR(spot->y, y, tolerance);
    }

    std::unique_ptr<TraceableState> cameraParent;
    std::unique_ptr<CameraBasler> emulatedCamera;
    std::unique_ptr<CameraBasler> realCamera;
};

// The displacement is zero without a move, and zero times any sensitivity and axis is zero. The
// three cases differ in size and sign of both, and each new injection replaces the one before.
TEST_F(HwafInjection, WithoutAMoveTheSpotIsPaintedAtTheCentreWhateverTheSensitivity)
{
    const auto [cx, cy] = zv::tests::hwafMockSpotCentre;
    for (const auto& [sensitivity, axis] : std::vector<std::pair<double, std::array<double, 2>>>{
             {3.0, {1.0, 0.0}}, {0.5, {0.3, -2.0}}, {40.0, {-1.0, 1.0}}}) {
        SCOPED_TRACE(sensitivity);
        zv::tests::injectHwafLaserMock(d, emulatedCamera.get(), shot, sensitivity, axis);
        emitOnDeviceThread([] {});
        expectSpotAt(takeShot(), cx, cy);
    }
    // The painted shot replaces the camera's steps: none of them was announced.
    EXPECT_TRUE(outputs.items().empty());
}

// Positions are compared with the spot measured at Z0, not with the one asked for, so the
// painter's half pixel cancels and the tolerance can drop to 0.1 px. Up 2 um gives 2 * 3 = 6 px to
// the right, and 5 um below Z0 gives 15 px to the left.
TEST_F(HwafInjection, ThePaintedSpotFollowsTheStagesZ)
{
    zv::tests::injectHwafLaserMock(d, emulatedCamera.get(), shot, 3.0, {1.0, 0.0});
    emitOnDeviceThread([] {});
    const auto atZ0 = spotOf(takeShot());
    ASSERT_TRUE(atZ0);
    // 3 px/um along x.
    moveStageTo(Z0 + 2e-6);
    expectSpotAt(takeShot(), atZ0->x + 6.0, atZ0->y, 0.1);
    // Measured from Z0 again and not from the previous position, so the painting depends on the
    // height and not on the path to it.
    moveStageTo(Z0 - 5e-6);
    expectSpotAt(takeShot(), atZ0->x - 15.0, atZ0->y, 0.1);
}

// The position lies left of the picture and below it, by far more than a spot's size. The painter
// has to clip it: the picture keeps its full size and not one pixel is lit.
TEST_F(HwafInjection, ASpotFarOutsideThePictureLeavesItBlack)
{
    inject([](zv::tests::Micrometres) { return std::make_pair(-5000.0, 9000.0); });
    const Image image = takeShot();
    ASSERT_EQ(image.elementCount(), 1216u * 1936u);
    EXPECT_EQ(*std::max_element(image.data(), image.data() + image.elementCount()), 0);
}

// The exception is thrown inside the running machine. It has to be turned into an unexpected error
// with its own text, and the shot has to end as usual in "checkReady" rather than hang.
TEST_F(HwafInjection, AFailingSpotFunctionEndsTheShotWithoutAnImageAsAnUnexpectedError)
{
    inject([](zv::tests::Micrometres) -> std::pair<double, double> { throw std::runtime_error("no spot here"); });
    emitOnDeviceThread([this] { emit d->startHardwareAutofocusShot(); });
    EXPECT_EQ(finalSubState(), "hardwareAutofocusSnapshot");
    EXPECT_TRUE(images().empty());
    EXPECT_EQ(unexpected(), std::vector<std::string>{"no spot here"});
}

// Both injections are made before the device thread is given time to install them, so the second
// must win although neither has been used yet.
TEST_F(HwafInjection, TheLastInjectionBeforeAnEntryIsTheOneUsed)
{
    zv::tests::injectHwafLaserMock(d, emulatedCamera.get(), shot,
                                   [](zv::tests::Micrometres) { return std::make_pair(400.0, 300.0); });
    zv::tests::injectHwafLaserMock(d, emulatedCamera.get(), shot,
                                   [](zv::tests::Micrometres) { return std::make_pair(1500.0, 800.0); });
    emitOnDeviceThread([] {});
    expectSpotAt(takeShot(), 1500.0, 800.0);
    std::size_t injected = 0;
    // The children are searched on the device thread, which owns them. Both are found: the first
    // stays a child of the shot but is no longer where it begins.
    emitOnDeviceThread([&] {
        injected =
            shot->findChildren<QAbstractState*>(QStringLiteral("injectedAcquisition"), Qt::FindDirectChildrenOnly)
                .size();
    });
    EXPECT_EQ(injected, 2u);
}

// Covers a camera of the right class on another backend, and no camera at all. A refusal has to
// leave the shot as it was, which the second half checks by its initial state and by running it.
TEST_F(HwafInjection, ItIsRefusedUnlessTheCameraIsTheEmulatedOne)
{
    for (ICameraDevice* camera : std::initializer_list<ICameraDevice*>{realCamera.get(), nullptr}) {
        // A capture of its own for each camera, so that the message for the first cannot satisfy
        // the check for the second.
        zv::test::LogCapture refusals;
        zv::tests::injectHwafLaserMock(d, camera, shot, 3.0, {1.0, 0.0});
        emitOnDeviceThread([] {});
        EXPECT_TRUE(
            refusals.contains("Laser-spot injection refused: the camera is not the emulated one", spdlog::level::err));
    }
    QString initial;
    int injected = -1;
    emitOnDeviceThread([&] {
        initial = shot->initialState()->objectName();
        injected = static_cast<int>(shot->findChildren<QAbstractState*>(QStringLiteral("injectedAcquisition")).size());
    });
    EXPECT_EQ(initial, "initializing");
    EXPECT_EQ(injected, 0);
    // The shot still asks the camera.
    emitOnDeviceThread([this] { emit d->startHardwareAutofocusShot(); });
    // The announced step shows that the shot begins with the camera again. Nothing answers it in
    // this fixture, so it stays without an image.
    ASSERT_TRUE(outputs.waitFor("initialise"));
    EXPECT_TRUE(images().empty());
}

// Injects into the snapshot inside the autofocus instead of the stand-alone one, with the same
// sensitivity and axis that the autofocus works with, so painter and calculation agree.
TEST_F(HwafInjection, TheAutofocusBringsTheStageBackToWhereItWasInjected)
{
    const auto sensitivity = d->sensitivity;
    zv::tests::injectHwafLaserMock(d, emulatedCamera.get(), hwaf->snapshotState(), sensitivity.sensitivity,
                                   {sensitivity.axisX, sensitivity.axisY});
    emitOnDeviceThread([] {});
    // 5 um above the place of the injection puts the spot 15 px off the centre; 15 px over 3 px/um
    // gives the first move of -5 um.
    moveStageTo(Z0 + 5e-6);
    startAutofocus(zv::tests::hwafMockSpotCentre);
    ASSERT_TRUE(outputs.waitFor("success"));
    EXPECT_EQ(finalSubState(), "finished");
    // The first move takes the stage back to z0, to the detection's precision (0.6 px at 3 px/um);
    // the painting's half-pixel and the stage's 0.1 um steps may leave a last small correction.
    const auto items = outputs.items();
    ASSERT_GE(items.size(), 4u);
    // The camera's steps are missing from the list because the painted shot replaces them; the
    // images and the move come straight after one another.
    EXPECT_EQ(std::vector<std::string>(items.begin(), items.begin() + 3),
              (std::vector<std::string>{"newImage 1", "moveStageZ", "newImage 2"}));
    EXPECT_EQ(items.back(), "success");
    EXPECT_EQ(std::count(items.begin(), items.end(), "notConverged"), 0);
    const auto moved = moves();
    ASSERT_GE(moved.size(), 1u);
    EXPECT_NEAR(moved.front(), -5e-6, 0.2e-6);
    for (std::size_t i = 1; i < moved.size(); ++i) {
        EXPECT_LT(std::abs(moved[i]), 0.3e-6) << i;
    }
    EXPECT_NEAR(stageZ(), Z0, 0.25e-6);
}

} // namespace
} // namespace zv::devices::test
