/*
 * Tests the SDK binding alone, without the device or a state machine, against a simulated camera
 * that logs node writes and can be told to fail. A helper owns the SDK, the events object and the
 * binding, counts the signals and performs the start, initialise and configure steps. The tests
 * cover model recognition, the order of node writes, the turning of SDK errors into Disconnection
 * or camera errors, frame delivery and waiting, and removal followed by a new start.
 */
#include <hardware/Disconnection.h>
#include <hardware/camera/CameraErrors.h>
#include <hardware/camera/GenicamInterface.h>
#include <hardware/camera/sdk/SimulatedCameraSdk.h>
#include <hardware/testing/EventLoop.h>

#include <definitions/CameraSettings.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using sdk::SimulatedCameraSdk;
using testing::processEventsUntil;

// The percentage becomes a fraction, 50 giving 0.5, which the camera's gain node shows as 12.
CameraSettings settingsOf(double exposureSeconds, int gainPercent)
{
    CameraSettings settings;
    settings.exposure.setValue(CameraSettings::Seconds(exposureSeconds));
    settings.gain.setValue(gainPercent / 100.0);
    return settings;
}

// The binding on the simulated SDK camera, taken through start, initialise and configure by hand;
// signals are counted on this thread.
class Binding
{
public:
    // The comma expression sets the model name before the binding's constructor runs and then
    // yields events as its argument. This relies on sdk and events being declared ahead of
    // binding.
    explicit Binding(const std::string& model = "acA1920-155um")
        : sdk(std::make_shared<SimulatedCameraSdk>()), binding((sdk->setModelName(model), events), sdk)
    {
        QObject::connect(&binding, &GenericDevice::initialised, [this] { ++initialised; });
        QObject::connect(&binding, &GenericDevice::initialisationFailed, [this] { ++initialisationFailed; });
        QObject::connect(&binding, &GenericDevice::configured, [this] { ++configured; });
        QObject::connect(&binding, &GenericDevice::connectionLost, [this] { ++connectionLost; });
        QObject::connect(&events, &CameraDeviceEvents::grabStarted, [this] { ++grabStarted; });
        QObject::connect(&events, &CameraDeviceEvents::grabStopped, [this] { ++grabStopped; });
        binding.setReadyCheck([] { return true; });
    }

    // Meant to be called once for each object: a second call would find initialised at 2 and fail.
    // A failed ASSERT leaves only this function, and the test goes on behind it.
    void bringUp()
    {
        binding.start();
        binding.initialise();
        ASSERT_EQ(initialised, 1);
        binding.configure();
        ASSERT_EQ(configured, 1);
    }

    sdk::SimulatedCamera& camera() { return *sdk->camera(); }

    std::shared_ptr<SimulatedCameraSdk> sdk;
    CameraDeviceEvents events;
    GenicamInterface binding;
    // Atomic, so that a signal sent from another thread can be counted: these connections have no
    // receiver object, and the slot runs wherever the signal is emitted.
    std::atomic<int> initialised{0}, initialisationFailed{0}, configured{0}, connectionLost{0};
    std::atomic<int> grabStarted{0}, grabStopped{0};
};

TEST(CameraSdkBindingTest, KnownModelGivesItsPixelSizeOthersFailInitialisation)
{
    struct Case
    {
        std::string model;
        bool accepted;
        double pixel;
    };
    // The name must match exactly: other capitals or a trailing blank are refused, and the pixel
    // size then stays 0.
    for (const Case& c : {Case{"acA1920-155um", true, 5.86e-6}, Case{"acA2000-165um", true, 5.5e-6},
                          Case{"ACA1920-155UM", false, 0.0}, Case{"acA1920-155um ", false, 0.0}}) {
        SCOPED_TRACE(c.model);
        test::LogCapture log;
        Binding b(c.model);
        b.binding.start();
        b.binding.initialise();
        EXPECT_EQ(b.initialised, c.accepted ? 1 : 0);
        EXPECT_EQ(b.initialisationFailed, c.accepted ? 0 : 1);
        EXPECT_EQ(log.contains("Unexpected camera model " + c.model, spdlog::level::err), !c.accepted);
        EXPECT_DOUBLE_EQ(b.binding.pixelSize().width().value().count(), c.pixel);
        EXPECT_DOUBLE_EQ(b.binding.pixelSize().height().value().count(), c.pixel);
        if (c.accepted) {
            const CameraImageFormat sensor = b.binding.sensorFormat();
            EXPECT_EQ(sensor.height, 1216);
            EXPECT_EQ(sensor.width, 1936);
            EXPECT_EQ(sensor.binningVertical, 1);
            EXPECT_EQ(b.binding.modelName(), c.model);
        }
    }
}

TEST(CameraSdkBindingTest, ConfigureSetsOutputLineThenHardwareTriggerInOrder)
{
    Binding b;
    b.binding.start();
    b.binding.initialise();
    // Drops the writes of the earlier steps, so that the log holds those of configure alone.
    b.camera().clearWriteLog();
    b.binding.configure();
    EXPECT_EQ(b.configured, 1);
    // The order matters because a selector node decides what the nodes after it refer to:
    // LineSource is meant for Line2, and the trigger settings for FrameStart.
    EXPECT_EQ(b.camera().writeLog(),
              (std::vector<std::string>{"LineSelector=Line2", "LineSource=ExposureActive", "TriggerSelector=FrameStart",
                                        "TriggerMode=On", "TriggerSource=Line3", "TriggerActivation=RisingEdge",
                                        "ExposureMode=Timed"}));
}

TEST(CameraSdkBindingTest, ConfigureFailsOnMissingTriggerNode)
{
    Binding b;
    b.binding.start();
    b.binding.initialise();
    // Removed after initialise, so the failure occurs in the middle of configure. The binding must
    // report it by one configurationFailed signal and not let the SDK's exception out.
    b.camera().removeNode("TriggerActivation");
    int failed = 0;
    QObject::connect(&b.binding, &GenericDevice::configurationFailed, [&] { ++failed; });
    test::LogCapture log;
    b.binding.configure();
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(b.configured, 0);
    EXPECT_TRUE(log.contains("An exception occurred: Node not existing: TriggerActivation", spdlog::level::err));
}

TEST(CameraSdkBindingTest, ModeSettingsWhileGrabbingStopWriteAndRestart)
{
    Binding b;
    b.bringUp();
    b.binding.setCapture(true);
    ASSERT_TRUE(b.binding.isGrabbing());
    b.camera().clearWriteLog();
    // The window is given as height before width, 512 by 600. The values reach the nodes
    // converted: 0.012 s as 12000 microseconds and half the gain range as 12.
    b.binding.applyModeSettings(settingsOf(0.012, 50), {2, 2, 512, 600});
    EXPECT_TRUE(b.binding.isGrabbing());
    EXPECT_EQ(b.grabStopped, 1);
    // One start from setCapture, the other from the restart after the settings were written.
    EXPECT_EQ(b.grabStarted, 2);
    EXPECT_EQ(b.camera().writeLog(),
              (std::vector<std::string>{"BinningHorizontal=2", "BinningVertical=2", "Width=600", "Height=512",
                                        "CenterX=true", "CenterY=true", "ExposureTime=12000", "Gain=12"}));
}

TEST(CameraSdkBindingTest, GainIsAFractionOfTheRangeAndExposureIsClamped)
{
    Binding b;
    b.bringUp();
    b.binding.setGain(0.5);
    EXPECT_DOUBLE_EQ(b.camera().floatValue("Gain"), 12.0);
    // The limits come out as 21 and 10000000 microseconds: 1.0 is raised to the lower one, 1e9 is
    // cut to the upper one, and 750 passes unchanged.
    for (const auto& [requested, expected] : {std::pair{1e9, 10000000.0}, {1.0, 21.0}, {750.0, 750.0}}) {
        b.binding.setExposure(requested);
        EXPECT_DOUBLE_EQ(b.camera().floatValue("ExposureTime"), expected) << requested;
    }
    // A camera without exposure node is left alone.
    b.camera().removeNode("ExposureTime");
    b.binding.setExposure(100.0);
    EXPECT_EQ(b.connectionLost, 0);
}

TEST(CameraSdkBindingTest, SdkFailureInACameraOperationIsALoss)
{
    Binding b;
    b.bringUp();
    // Makes the write inside setGain fail. The caller gets a Disconnection, and the life cycle is
    // told of the same failure through connectionLost.
    b.camera().failNextWrite("Write failed: device busy");
    test::LogCapture log;
    try {
        b.binding.setGain(0.2);
        ADD_FAILURE() << "no Disconnection";
    } catch (const Disconnection& lost) {
        // The exception names the camera as its module, so that a handler can tell which device
        // was lost.
        EXPECT_EQ(lost.moduleType(), ModuleType::Camera);
    }
    EXPECT_EQ(b.connectionLost, 1);
    EXPECT_TRUE(log.contains("An exception occurred: Write failed: device busy", spdlog::level::err));
}

TEST(CameraSdkBindingTest, CreationFailuresGiveCameraErrors)
{
    auto sdk = std::make_shared<SimulatedCameraSdk>();
    CameraDeviceEvents events;
    // This text leads to an error type of its own for the wrong port; another text, such as the
    // next one, is passed on behind a general prefix.
    sdk->setCreationError("Error: The device cannot be operated on an USB 2.0 port. Please connect it to USB 3.");
    test::expectLoggedThrow<CameraUSB2Error>([&] { GenicamInterface binding(events, sdk); },
                                             "Camera plugged into USB2.");
    sdk->setCreationError("Access denied");
    test::expectLoggedThrow<CameraConnectionError>([&] { GenicamInterface binding(events, sdk); },
                                                   "Camera initialization failed: Access denied");
    sdk->setAttached(false);
    test::expectLoggedThrow<CameraConnectionError>([&] { GenicamInterface binding(events, sdk); },
                                                   "No Camera detected.");
    const CameraConnectionError error("No Camera detected.");
    EXPECT_EQ(error.errorName(), "CameraConnectionError");
    EXPECT_FALSE(error.keepAsPendingError());
    EXPECT_EQ(error.userError().problem, "err.3.2 The connection to the camera failed");
}

TEST(CameraSdkBindingTest, TriggerPulsesGiveFramesEqualToTheSdkBuffers)
{
    Binding b;
    b.bringUp();
    // A small window of 64 rows and 96 columns keeps each buffer at 6144 bytes.
    b.binding.applyModeSettings(settingsOf(0.001, 0), {1, 1, 64, 96});
    std::vector<PlaneData<unsigned char>> received;
    QObject receiver;
    QObject::connect(&b.events, &CameraDeviceEvents::newImage, &receiver,
                     [&](const PlaneData<unsigned char>& image) { received.push_back(image); });
    b.binding.setCapture(true);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(b.camera().pulseTrigger());
    // The frames reach the receiver through this thread's event loop, so they can be counted only
    // after it has run.
    ASSERT_TRUE(processEventsUntil([&] { return received.size() == 3; }));
    const auto buffers = b.camera().deliveredFrames();
    ASSERT_EQ(buffers.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(received[i].height(), 64);
        ASSERT_EQ(received[i].width(), 96);
        EXPECT_TRUE(std::equal(buffers[i].begin(), buffers[i].end(), received[i].constData())) << i;
    }
    // Without a difference between the frames, a binding that delivered the first one three times
    // would pass the comparison.
    EXPECT_NE(buffers[0], buffers[1]);
    const auto latest = b.binding.latestImage();
    EXPECT_TRUE(std::equal(buffers[2].begin(), buffers[2].end(), latest.constData()));
}

TEST(CameraSdkBindingTest, FrameWaitWithoutPulseIsALoss)
{
    Binding b;
    b.bringUp();
    b.binding.applyModeSettings(settingsOf(0.001, 0), {1, 1, 16, 16});
    b.binding.setCapture(true);
    // A frame that arrived before the call does not end the wait.
    int frames = 0;
    QObject receiver;
    QObject::connect(&b.events, &CameraDeviceEvents::newImage, &receiver, [&] { ++frames; });
    ASSERT_TRUE(b.camera().pulseTrigger());
    ASSERT_TRUE(processEventsUntil([&] { return frames == 1; }));
    test::LogCapture log;
    try {
        // No further pulse is sent, so the wait runs out after 50 ms. That is treated like a
        // failed operation: an error in the log, one connectionLost signal and the exception.
        b.binding.waitForImage(50);
        ADD_FAILURE() << "no Disconnection";
    } catch (const Disconnection& lost) {
        EXPECT_EQ(lost.moduleType(), ModuleType::Camera);
    }
    EXPECT_EQ(b.connectionLost, 1);
    EXPECT_TRUE(log.contains("An exception occurred", spdlog::level::err));
}

TEST(CameraSdkBindingTest, FrameWaitEndsWithTheNextFrame)
{
    Binding b;
    b.bringUp();
    b.binding.applyModeSettings(settingsOf(0.001, 0), {1, 1, 16, 16});
    b.binding.setCapture(true);
    // Atomic, as this thread sets it while the pulsing thread reads it.
    std::atomic<bool> done{false};
    // Pulses until the waiter has its frame: which pulse ends the wait does not matter.
    std::thread pulser([&] {
        while (!done) {
            b.camera().pulseTrigger();
            std::this_thread::yield();
        }
    });
    const auto frame = b.binding.waitForImage(5000);
    done = true;
    // The pulsing thread must have ended before capture is switched off and the delivered frames
    // are read, as it would go on adding to them.
    pulser.join();
    b.binding.setCapture(false);
    const auto buffers = b.camera().deliveredFrames();
    ASSERT_EQ(frame.elementCount(), 256u);
    // The frame of 16 by 16, 256 bytes, has to equal one of the SDK's buffers; which one depends
    // on the timing of the threads.
    const bool matches = std::any_of(buffers.begin(), buffers.end(), [&](const auto& buffer) {
        return std::equal(buffer.begin(), buffer.end(), frame.constData());
    });
    EXPECT_TRUE(matches);
    EXPECT_EQ(b.connectionLost, 0);
}

TEST(CameraSdkBindingTest, RemovalMakesTheBindingNotReadyUntilTheNextStart)
{
    Binding b;
    b.bringUp();
    EXPECT_TRUE(b.binding.isReady());
    test::LogCapture log;
    // The removal is handled within this call: readiness and the count are checked with no event
    // loop in between.
    b.camera().injectRemoval();
    EXPECT_FALSE(b.binding.isReady());
    EXPECT_EQ(b.connectionLost, 1);
    EXPECT_TRUE(log.contains("Camera removal detected", spdlog::level::warn));

    // The life cycle disconnects: closing a removed camera fails, the camera object goes anyway.
    int disconnected = 0;
    QObject::connect(&b.binding, &GenericDevice::disconnected, [&] { ++disconnected; });
    b.binding.disconnectDevice();
    EXPECT_EQ(disconnected, 1);
    EXPECT_TRUE(log.contains("Camera couldn't be closed", spdlog::level::err));
    // With the camera object gone there are two kinds of refusal: reading the format and writing
    // mode settings are logic errors, while setting the gain or the capture gives a Disconnection
    // that callers can treat as a loss.
    test::expectLoggedThrow<LogicError>([&] { b.binding.sensorFormat(); }, "Camera not available");
    EXPECT_THROW(b.binding.setGain(0.5), Disconnection);
    EXPECT_THROW(b.binding.setCapture(true), Disconnection);
    test::expectLoggedThrow<LogicError>(
        [&] {
            b.binding.applyModeSettings(settingsOf(0.001, 0), {1, 1, 8, 8});
        },
        "Camera not available for writing settings");

    int connected = 0;
    QObject::connect(&b.binding, &GenericDevice::connected, [&] { ++connected; });
    b.binding.start();
    // The new start makes the binding ready again at once; initialise is not repeated here.
    EXPECT_TRUE(b.binding.isReady());
    EXPECT_TRUE(processEventsUntil([&] { return connected == 1; }));
}

TEST(CameraSdkBindingTest, ConfigurationIsFoundOnlyAfterMarking)
{
    Binding b;
    int found = 0;
    QObject::connect(&b.binding, &GenericDevice::configurationFound, [&] { ++found; });
    b.binding.checkConfiguration();
    EXPECT_EQ(found, 0);
    b.binding.markConfigured();
    b.binding.checkConfiguration();
    // Two signals in all for the mark and the check after it; the check before the mark gave none.
    // No camera has to be started for this.
    EXPECT_EQ(found, 2);
}

} // namespace
} // namespace zv::devices
