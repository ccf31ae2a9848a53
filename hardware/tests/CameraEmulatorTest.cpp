/*
 * Runs the camera emulator, a binding that makes its own frames without hardware, and checks what
 * it delivers and when. Frames come from a worker and reach a receiver through the events object,
 * so the tests run the event loop, mostly with processEventsUntil, before they count anything. A
 * helper collects frames, arrival times and grab signals; some tests build the pieces themselves
 * to put the camera in another thread, replace its image source or place it under the camera
 * device. One test watches the memory of the process at full speed.
 */
#include <hardware/Disconnection.h>
#include <hardware/camera/BaslerMockInterface.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/testing/CameraMockData.h>
#include <hardware/testing/EventLoop.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::processEventsUntil;

// Side of the square images and also the length of a row, so row r and column c are at r * SIDE +
// c.
constexpr int SIDE = 1024;

CameraSettings settingsOf(double exposureSeconds, double gain)
{
    CameraSettings settings;
    settings.exposure.setValue(CameraSettings::Seconds(exposureSeconds));
    settings.gain.setValue(gain);
    return settings;
}

class Emulator
{
public:
    // The receiver is the context of the connections, so the slots run in the thread that built
    // this object, even for signals sent by another one. The vectors and counters are therefore
    // touched by one thread and need no lock, but they grow only while that thread's event loop
    // runs.
    explicit Emulator(int frameRate, std::size_t holograms = 3)
        : controller(std::make_shared<MockCameraController>(holograms, frameRate)), camera(controller, events)
    {
        QObject::connect(&events, &CameraDeviceEvents::newImage, &receiver,
                         [this](const PlaneData<unsigned char>& image) {
                             frames.push_back(image);
                             arrivals.push_back(Clock::now());
                         });
        QObject::connect(&events, &CameraDeviceEvents::grabStarted, &receiver, [this] { ++grabStarted; });
        QObject::connect(&events, &CameraDeviceEvents::grabStopped, &receiver, [this] { ++grabStopped; });
    }

    // Lets a test end in the middle of a capture: the grab is switched off before the members go.
    ~Emulator()
    {
        if (camera.isGrabbing())
            camera.setCapture(false);
    }

    // Returns false when the time runs out first; frames already collected count too.
    bool framesReach(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        return processEventsUntil([&] { return frames.size() >= count; }, timeout);
    }

    std::shared_ptr<MockCameraController> controller;
    // Must stay declared before camera, which is built with a reference to it and has to be
    // destroyed before it.
    CameraDeviceEvents events;
    BaslerMockInterface camera;
    QObject receiver;
    std::vector<PlaneData<unsigned char>> frames;
    std::vector<Clock::time_point> arrivals;
    int grabStarted = 0;
    int grabStopped = 0;
};

class CameraEmulatorTest : public ::testing::Test
{
protected:
    // Runs before each test body, so the mock data is chosen before an emulator is created there.
    void SetUp() override { testing::useCameraMockData(); }
};

TEST_F(CameraEmulatorTest, FramesFollowTheFrameRate)
{
    Emulator e(50);
    e.camera.setMode(0, FluoChannel::INVALID);
    const auto requested = Clock::now();
    e.camera.setCapture(true);
    ASSERT_TRUE(e.framesReach(6));
    EXPECT_EQ(e.grabStarted, 1);
    // The worker waits a full period before each frame; a loaded machine only makes it later.
    EXPECT_GE(e.arrivals[0] - requested, 20ms);
    // Six frames have five gaps of 20 ms at 50 frames per second. The lower limit, 95 ms, allows a
    // little jitter; the upper one, 400 ms, leaves room for a slow machine.
    const auto span = e.arrivals[5] - e.arrivals[0];
    EXPECT_GE(span, 5 * 19ms);
    EXPECT_LT(span, 5 * 80ms);
}

TEST_F(CameraEmulatorTest, WhiteLightFramesCarryGainAndExposure)
{
    Emulator e(200);
    e.camera.applyModeSettings(settingsOf(0.012, 0.5), {1, 1, SIDE, SIDE});
    e.camera.setMode(0, FluoChannel::INVALID);
    e.camera.setCapture(true);
    ASSERT_TRUE(e.framesReach(1));
    const unsigned char* bytes = e.frames[0].constData();
    for (int row = 0; row < 4; ++row) {
        // Rows 0, 1: 50 = bits 1, 4, 5; rows 2, 3: 12 = bits 2, 3.
        const std::vector<int> set = row < 2 ? std::vector<int>{2, 3, 8, 9, 10, 11} : std::vector<int>{4, 5, 6, 7};
        // Each bit fills two bytes, the lowest bit first: bit 1 of the gain is bytes 2 and 3, bit
        // 4 is bytes 8 and 9. The 32 bits take 64 bytes, and clear bits are written as 0, so those
        // bytes are checked as well.
        for (int i = 0; i < 64; ++i) {
            const bool expected = std::find(set.begin(), set.end(), i) != set.end();
            EXPECT_EQ(bytes[row * SIDE + i], expected ? 255 : 0) << "row " << row << " byte " << i;
        }
    }
    // The rest of the image is untouched.
    EXPECT_EQ(bytes[4 * SIDE], 100 + 4);
    // The first byte behind the stamp in row 0: 64 % 32 is 0, so the image has 100 here.
    EXPECT_EQ(bytes[64], 100 + 64 % 32);
}

TEST_F(CameraEmulatorTest, HologramsCycleFromTheSecondAndCarryNoStamp)
{
    Emulator e(200);
    e.camera.applyModeSettings(settingsOf(0.012, 0.5), {1, 1, SIDE, SIDE});
    e.camera.setMode(3, FluoChannel::INVALID);
    // Choosing the mode already makes the first hologram the latest image. Capture therefore goes
    // on with number 2 and wraps to 1 after number 3.
    EXPECT_EQ(e.camera.latestImage().constData()[0], 1);
    e.camera.setCapture(true);
    ASSERT_TRUE(e.framesReach(4));
    std::vector<int> numbers;
    for (std::size_t i = 0; i < 4; ++i)
        numbers.push_back(e.frames[i].constData()[0]);
    EXPECT_EQ(numbers, (std::vector<int>{2, 3, 1, 2}));
    // A stamp for gain 0.5 would have turned this byte into 255, since bit 1 of 50 is set.
    EXPECT_EQ(e.frames[0].constData()[2], 50);
    EXPECT_EQ(e.frames[0].height(), SIDE);
}

TEST_F(CameraEmulatorTest, WithoutModeFramesAreBlankPlanesOfTheWindow)
{
    Emulator e(200);
    // No mode is set, so the frame depends on the window alone: 48 rows of 80 columns, 3840 bytes
    // of zero.
    e.camera.applyModeSettings(settingsOf(0.001, 0.0), {1, 1, 48, 80});
    e.camera.setCapture(true);
    ASSERT_TRUE(e.framesReach(1));
    EXPECT_EQ(e.frames[0].height(), 48);
    EXPECT_EQ(e.frames[0].width(), 80);
    EXPECT_TRUE(std::all_of(e.frames[0].constData(), e.frames[0].constData() + 48 * 80, [](auto b) { return b == 0; }));
}

TEST_F(CameraEmulatorTest, CaptureOffStopsWithinOnePeriod)
{
    Emulator e(50);
    e.camera.setMode(0, FluoChannel::INVALID);
    e.camera.setCapture(true);
    ASSERT_TRUE(e.framesReach(1));
    // The logger is put to debug first, as the message looked for has that level.
    const test::ScopedLogLevel hardwareDebug("Hardware", spdlog::level::debug);
    test::LogCapture log;
    e.camera.setCapture(true);
    // Routine for the microscope's steps: told at debug level, never as a warning.
    EXPECT_TRUE(log.contains("setCapture called whilst already in requested state", spdlog::level::debug));
    EXPECT_FALSE(log.contains("setCapture called whilst already in requested state", spdlog::level::warn));
    const auto off = Clock::now();
    e.camera.setCapture(false);
    ASSERT_TRUE(processEventsUntil([&] { return e.grabStopped == 1; }));
    // One period of 20 ms, plus 200 ms of slack for a loaded machine.
    EXPECT_LT(Clock::now() - off, 20ms + 200ms);
    // Taken after the stop was signalled, so a larger number later means that a frame came after
    // the stop.
    const std::size_t count = e.frames.size();
    // Whatever was on its way has arrived; nothing follows.
    processEventsUntil([] { return false; }, 60ms);
    EXPECT_EQ(e.frames.size(), count);
    EXPECT_FALSE(e.camera.isGrabbing());
}

/// Every object of the main thread that moves to another thread with a timer of its own running.
class TimerMoves : public QObject
{
public:
    // A filter on the application object sees the events of objects living in the main thread,
    // whichever object they are meant for. The destructor has to take it off again.
    TimerMoves() { QCoreApplication::instance()->installEventFilter(this); }
    ~TimerMoves() override { QCoreApplication::instance()->removeEventFilter(this); }

    std::vector<std::string> moved;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt sends this event just before the move, while the object's timers are still registered
        // with the dispatcher of this thread; after the move they could no longer be found here.
        if (event->type() == QEvent::ThreadChange) {
            QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
            if (dispatcher != nullptr && !dispatcher->registeredTimers(watched).isEmpty())
                moved.emplace_back(watched->metaObject()->className());
        }
        // The event must go on to its object, which needs it to take its timers along.
        return false;
    }
};

// A calibration parks the camera from the microscope's thread while the camera lives in another:
// the capture it asks for still starts and stops, and no timer of the asking thread moves to the
// camera's, where Qt queues its re-registration with a list that a camera or thread ending first
// leaves unreferenced (the sanitizer's leak from QObject::event at the end of an acquisition).
TEST_F(CameraEmulatorTest, ACaptureAskedFromAnotherThreadMovesNoTimerThere)
{
    auto controller = std::make_shared<MockCameraController>(3, 50);
    CameraDeviceEvents events;
    QObject receiver;
    std::size_t frames = 0;
    int started = 0;
    int stopped = 0;
    QObject::connect(&events, &CameraDeviceEvents::newImage, &receiver,
                     [&frames](const PlaneData<unsigned char>&) { ++frames; });
    QObject::connect(&events, &CameraDeviceEvents::grabStarted, &receiver, [&started] { ++started; });
    QObject::connect(&events, &CameraDeviceEvents::grabStopped, &receiver, [&stopped] { ++stopped; });
    // Held by a pointer so that the camera can be destroyed at a chosen point, after its thread
    // has ended.
    auto camera = std::make_unique<BaslerMockInterface>(controller, events);
    camera->setMode(0, FluoChannel::INVALID);
    QThread cameraThread;
    camera->moveToThread(&cameraThread);
    cameraThread.start();

    // Installed only after the camera itself was moved, so that intended move is not recorded;
    // what counts is what the capture requests move.
    TimerMoves moves;
    camera->setCapture(true);
    ASSERT_TRUE(processEventsUntil([&] { return frames >= 2; }));
    EXPECT_EQ(started, 1);
    camera->setCapture(false);
    EXPECT_TRUE(processEventsUntil([&] { return stopped == 1; }));
    EXPECT_EQ(moves.moved, std::vector<std::string>());
    // The thread is ended and waited for before the camera is destroyed, so none of the camera's
    // events can be in progress there while it goes.
    cameraThread.quit();
    cameraThread.wait();
    camera.reset();
}

TEST_F(CameraEmulatorTest, CaptureOffAndAtOnceOnAgainStopsTheGrabAndStartsANewOne)
{
    // As a procedure that stops the camera and hands it to the next one, which starts it before
    // the worker's next frame: the next one still sees its grab start.
    Emulator e(50);
    std::vector<std::string> grabs;
    // Both signals write into one list because their order matters: two counters could not show
    // that the stop came before the second start.
    QObject::connect(&e.events, &CameraDeviceEvents::grabStarted, &e.receiver, [&grabs] { grabs.push_back("start"); });
    QObject::connect(&e.events, &CameraDeviceEvents::grabStopped, &e.receiver, [&grabs] { grabs.push_back("stop"); });
    e.camera.setMode(0, FluoChannel::INVALID);
    e.camera.setCapture(true);
    ASSERT_TRUE(e.framesReach(1));
    e.camera.setCapture(false);
    e.camera.setCapture(true);
    ASSERT_TRUE(processEventsUntil([&] { return e.grabStarted == 2; }));
    EXPECT_EQ(grabs, (std::vector<std::string>{"start", "stop", "start"}));
    EXPECT_TRUE(e.camera.isGrabbing());
    // The second grab must also deliver: two more frames than were there when it started.
    const std::size_t count = e.frames.size();
    EXPECT_TRUE(e.framesReach(count + 2));
}

TEST_F(CameraEmulatorTest, WaitForImageGivesTheNextFrameOrALoss)
{
    Emulator e(100);
    e.camera.setMode(3, FluoChannel::INVALID);
    // Nothing is being captured, so no frame can come and the wait of 30 ms ends in the exception.
    try {
        e.camera.waitForImage(30);
        ADD_FAILURE() << "no Disconnection";
    } catch (const Disconnection& lost) {
        EXPECT_EQ(lost.moduleType(), ModuleType::Camera);
    }
    e.camera.setCapture(true);
    const auto frame = e.camera.waitForImage(5000);
    EXPECT_EQ(frame.height(), SIDE);
}

/// Frames showing the value set last (read as each frame is rendered); counts what it rendered.
class SceneSource : public ICameraImageSource
{
public:
    // Called for each frame the emulator renders, outside the test's thread. The value is read at
    // that moment, so a frame shows which scene it was made from. The count is raised under the
    // lock, and the waiter is woken after its release so that it can take the lock straight away.
    PlaneData<unsigned char> frame(const CameraFrameRequest&) override
    {
        PlaneData<unsigned char> plane(8, 8);
        std::fill(plane.data(), plane.data() + plane.elementCount(), value.load());
        {
            std::lock_guard lock(m_mutex);
            ++m_rendered;
        }
        m_changed.notify_all();
        return plane;
    }
    std::vector<PlaneData<unsigned char>> images(CameraMode, FluoChannel, std::size_t) override { return {}; }
    CameraImageFormat sensorFormat() override { return {1, 1, 8, 8}; }

    /// Blocks this thread (its event loop does not run) until count frames were rendered.
    bool renderedAtLeast(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // The condition is tested before waiting, so frames rendered before the call count. After
        // 5 s without enough of them the result is false.
        return m_changed.wait_for(lock, 5s, [&] { return m_rendered >= count; });
    }

    // Atomic, since the test changes it while frames are being rendered.
    std::atomic<unsigned char> value{1};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex.
    std::size_t m_rendered = 0;
};

TEST_F(CameraEmulatorTest, WaitForImagePassesOverFramesQueuedBeforeItsCall)
{
    auto controller = std::make_shared<MockCameraController>(3, 200);
    CameraDeviceEvents events;
    auto source = std::make_unique<SceneSource>();
    // Taken before the ownership moves to the camera, since source is empty afterwards.
    SceneSource& scene = *source;
    BaslerMockInterface camera(controller, events, std::move(source));
    std::size_t delivered = 0;
    QObject::connect(&events, &CameraDeviceEvents::newImage, [&] { ++delivered; });
    camera.setMode(3, FluoChannel::INVALID);
    camera.setCapture(true);
    ASSERT_TRUE(processEventsUntil([&] { return delivered >= 1; }));
    // Without this thread's loop running, a frame of the old scene is rendered and stays queued.
    ASSERT_TRUE(scene.renderedAtLeast(delivered + 1));
    // Changed only once a frame of value 1 is known to be waiting. A wait that simply took the
    // first frame in the queue would return that one and fail the check for 64 bytes of value 2.
    scene.value = 2;
    const auto frame = camera.waitForImage(5000);
    ASSERT_EQ(frame.elementCount(), 64u);
    EXPECT_EQ(std::count(frame.constData(), frame.constData() + 64, 2), 64);
    // The frame that the wait passed over is not lost for other listeners: newImage still came for
    // it.
    EXPECT_GT(delivered, 1u);
    camera.setCapture(false);
}

TEST_F(CameraEmulatorTest, LifeCycleFollowsTheController)
{
    Emulator e(100);
    int connected = 0, failed = 0, lost = 0, found = 0;
    QObject::connect(&e.camera, &GenericDevice::connected, [&] { ++connected; });
    QObject::connect(&e.camera, &GenericDevice::connectionFailed, [&] { ++failed; });
    QObject::connect(&e.camera, &GenericDevice::connectionLost, [&] { ++lost; });
    QObject::connect(&e.camera, &GenericDevice::configurationFound, [&] { ++found; });
    // Without a camera, start reports a failed connection and nothing else; the same object can be
    // started again once the camera is there.
    e.controller->setCameraPresent(false);
    e.camera.start();
    EXPECT_EQ(failed, 1);
    e.controller->setCameraPresent(true);
    e.camera.start();
    EXPECT_EQ(connected, 1);
    e.camera.initialise();
    // The callback installed here is how a later removeCamera reaches the binding;
    // disconnectDevice takes it away again.
    EXPECT_TRUE(e.controller->hasRemovalCallback());
    e.camera.checkConfiguration();
    EXPECT_EQ(found, 0);
    e.camera.markConfigured();
    e.camera.checkConfiguration();
    // The check before the mark found nothing; marking and checking again give two signals between
    // them.
    EXPECT_EQ(found, 2);
    e.camera.setReadyCheck([] { return true; });
    EXPECT_TRUE(e.camera.isReady());

    EXPECT_TRUE(e.controller->removeCamera());
    EXPECT_FALSE(e.camera.isReady());
    EXPECT_EQ(lost, 1);
    e.camera.disconnectDevice();
    EXPECT_FALSE(e.controller->hasRemovalCallback());
    e.camera.start();
    // The ready check set earlier still holds after the disconnection, so start is enough to be
    // ready again.
    EXPECT_TRUE(e.camera.isReady());
    EXPECT_EQ(e.camera.modelName(), "Mock");
    EXPECT_DOUBLE_EQ(e.camera.pixelSize().width().value().count(), 5.86e-6);
    const CameraImageFormat sensor = e.camera.sensorFormat();
    EXPECT_EQ(sensor.height, 1216);
    EXPECT_EQ(sensor.width, 1936);
}

TEST_F(CameraEmulatorTest, FluorescenceNeedsAChannelWithAnImage)
{
    Emulator e(100);
    // Mode 1 looks up its image by channel, and a channel without one throws std::out_of_range to
    // the caller.
    EXPECT_THROW(e.camera.setMode(1, FluoChannel::INVALID), std::out_of_range);
    e.camera.setMode(1, FluoChannel::GFP);
    EXPECT_EQ(e.camera.latestImage().width(), 512);
}

// A few frames in flight; AddressSanitizer also keeps up to 256 MiB of freed frames in its
// quarantine.
#if defined(__SANITIZE_ADDRESS__)
constexpr long allowedGrowthKiB = (256 + 64) * 1024;
#else
// 64 MiB, about 64 frames of 1024 by 1024 bytes.
constexpr long allowedGrowthKiB = 64 * 1024;
#endif

// Resident memory of this process in KiB. The text behind the six characters of the label is
// parsed by std::stol, which skips the blanks and stops at the unit. Where the file or the line
// does not exist the result is 0, and the growth then measures as 0 too.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

TEST_F(CameraEmulatorTest, FullSpeedDoesNotFloodASlowReceiver)
{
    Emulator e(MockCameraController::defaultFrameRate);
    e.camera.applyModeSettings(settingsOf(0.012, 0.5), {1, 1, SIDE, SIDE});
    e.camera.setMode(0, FluoChannel::INVALID);
    // A receiver that reads every frame a few times: far slower than a frame each microsecond.
    std::size_t held = 0;
    bool slow = true;
    std::uint64_t checksum = 0;
    // The collecting slot has to go: it keeps each frame, and that memory would be taken for a
    // flood.
    QObject::disconnect(&e.events, &CameraDeviceEvents::newImage, &e.receiver, nullptr);
    QObject::connect(&e.events, &CameraDeviceEvents::newImage, &e.receiver, [&](const PlaneData<unsigned char>& image) {
        ++held;
        // Eight passes read about 8 MiB for each frame. The sum is checked at the end, so the
        // reading cannot be optimised away, and clearing slow turns the receiver into a mere
        // counter.
        for (int pass = 0; slow && pass < 8; ++pass)
            checksum += std::accumulate(image.constData(), image.constData() + image.elementCount(), std::uint64_t(0));
    });
    const long before = residentKiB();
    // Ends the loop early when frames do pile up, 256 MiB past the allowed growth, so the test
    // fails by its check and does not exhaust the machine's memory.
    const long limitKiB = allowedGrowthKiB + 256 * 1024;
    e.camera.setCapture(true);
    long peak = before;
    const auto end = Clock::now() + 2s;
    while (Clock::now() < end && peak - before < limitKiB) {
        processEventsUntil([] { return false; }, 20ms);
        peak = std::max(peak, residentKiB());
    }
    // Frames still queued must be handled before the stop signal arrives; without the slow reading
    // they pass quickly.
    slow = false;
    e.camera.setCapture(false);
    ASSERT_TRUE(processEventsUntil([&] { return e.grabStopped == 1; }, 30s));
    // Shows that frames did flow, as a stalled emulator would pass the memory check without
    // effort.
    EXPECT_GT(held, 10u);
    EXPECT_GT(checksum, 0u);
    EXPECT_LT(peak - before, allowedGrowthKiB) << "KiB";
}

TEST_F(CameraEmulatorTest, DrivesTheCameraDevice)
{
    auto controller = std::make_shared<MockCameraController>(3, 100);
    BaslerMockInterface* binding = nullptr;
    CameraBasler camera(
        [&](CameraDeviceEvents& events) {
            auto created = std::make_unique<BaslerMockInterface>(controller, events);
            // The device takes the ownership; this pointer is kept only to install the ready
            // check, without which the device would have no ready camera to configure.
            binding = created.get();
            return created;
        },
        appConfig::AcquisitionConfig{});
    binding->setReadyCheck([] { return true; });
    camera.configure(settingsOf(0.012, 0.5), settingsOf(0.003, 0.2), settingsOf(0.004, 0.3), settingsOf(0.005, 0.4));
    EXPECT_EQ(camera.modeImageSize(CameraMode::HardwareAutofocus), std::make_pair(1216, 1936));
    camera.setMode(CameraMode::WhiteLight);
    camera.setCapture(true);
    const auto frame = camera.waitForImage();
    // The frame carries the white light gain of 0.5, stamped as 50: bit 1 is set and fills byte 2
    // with 255, bit 0 is clear and leaves byte 0 at 0.
    EXPECT_EQ(frame.constData()[2], 255);
    EXPECT_EQ(frame.constData()[0], 0);
    camera.setCapture(false);
    EXPECT_EQ(camera.modelName(), "Mock");
}

} // namespace
} // namespace zv::devices
