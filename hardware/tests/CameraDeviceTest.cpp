/*
 * Checks how the camera device keeps its table of settings per mode, hands them to its binding and
 * behaves while the camera is not ready. A fixture builds the device over a simulated SDK and
 * takes the binding through start, initialise and configure by hand, so no state machine takes
 * part. The tests then act on the device and read the outcome at both ends: from the device's own
 * getters, and from the node values and write log of the simulated camera.
 */
#include <hardware/Disconnection.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/CameraErrors.h>
#include <hardware/camera/GenicamInterface.h>
#include <hardware/camera/sdk/SimulatedCameraSdk.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <atomic>

namespace zv::devices {
namespace {

using sdk::SimulatedCameraSdk;

// The gain is given in percent and stored as a fraction, 20 becoming 0.2. The exposure is stored
// in seconds and read back from the device in microseconds, 0.002 s as 2000.
CameraSettings settingsOf(double exposureSeconds, int gainPercent)
{
    CameraSettings settings;
    settings.exposure.setValue(CameraSettings::Seconds(exposureSeconds));
    settings.gain.setValue(gainPercent / 100.0);
    return settings;
}

// The camera device over the SDK binding on the simulated camera; readiness is steered through
// the binding's ready check, as the life cycle would.
class CameraDeviceTest : public ::testing::Test
{
protected:
    // The creator runs inside the camera's constructor, so binding is already set when the body
    // uses it. The ready check reads the flag anew at each call, which lets a test change
    // readiness halfway through.
    CameraDeviceTest()
        : sdk(std::make_shared<SimulatedCameraSdk>()),
          camera(
              [this](CameraDeviceEvents& events) {
                  auto created = std::make_unique<GenicamInterface>(events, sdk);
                  binding = created.get();
                  return created;
              },
              appConfig::AcquisitionConfig{})
    {
        binding->setReadyCheck([this] { return ready.load(); });
        binding->start();
        binding->initialise();
        binding->configure();
    }

    // The order is white light, calibration, acquisition, hardware autofocus. The four exposures
    // and gains differ, so a value that lands in the wrong entry shows up.
    void configure()
    {
        camera.configure(settingsOf(0.002, 10), settingsOf(0.003, 20), settingsOf(0.004, 30), settingsOf(0.005, 40));
    }

    double gainNode() { return sdk->camera()->floatValue("Gain"); }

    std::shared_ptr<SimulatedCameraSdk> sdk;
    // Not owned: the creator gives the binding away to the device. It must stay declared before
    // camera, as the creator assigns it while camera is being built; initialised later, nullptr
    // would overwrite the pointer.
    GenicamInterface* binding = nullptr;
    std::atomic<bool> ready{true};
    // Last member, so it is destroyed first, while the flag read by the ready check still exists.
    CameraBasler camera;
};

TEST_F(CameraDeviceTest, FreshDeviceHasNoModesAndDefaultValues)
{
    EXPECT_DOUBLE_EQ(camera.currentExposure(), 21.0);
    EXPECT_DOUBLE_EQ(camera.currentGain(), 0.0);
    EXPECT_EQ(camera.hologramSize(), std::make_pair(1024, 1024));
    // Reading or changing a mode that has no entry throws; the number in the message is the mode's
    // value, 3 for acquisition.
    test::expectLoggedThrow<LogicError>([&] { camera.modeGain(CameraMode::Acquisition); }, "Mode 3 not supported");
    test::expectLoggedThrow<LogicError>([&] { camera.modeImageSize(CameraMode::WhiteLight); }, "Mode 0 not supported");
    test::expectLoggedThrow<LogicError>([&] { camera.modeExposure(CameraMode::HardwareAutofocus); },
                                        "Mode 4 not supported");
    test::expectLoggedThrow<LogicError>([&] { camera.setModeGain(CameraMode::Fluorescence, 0.5); },
                                        "Mode 1 not supported");
}

// Unlike the getters of a mode, setMode keeps the error to itself: it logs it and writes nothing,
// so the exposure in force stays.
TEST_F(CameraDeviceTest, SetModeWithoutEntryIsLoggedAndRefused)
{
    sdk->camera()->clearWriteLog();
    test::LogCapture log;
    EXPECT_NO_THROW(camera.setMode(CameraMode::Acquisition));
    EXPECT_TRUE(log.contains("Mode 3 not supported", spdlog::level::err));
    EXPECT_TRUE(sdk->camera()->writeLog().empty());
    EXPECT_DOUBLE_EQ(camera.currentExposure(), 21.0);
}

TEST_F(CameraDeviceTest, ConfigureFillsTheTableAndAppliesAcquisition)
{
    configure();
    for (CameraMode mode : {CameraMode::WhiteLight, CameraMode::Calibration, CameraMode::Acquisition})
        EXPECT_EQ(camera.modeImageSize(mode), std::make_pair(1024, 1024)) << static_cast<int>(mode);
    // Sizes are height first. Hardware autofocus gets 1216 by 1936 rather than the 1024 square of
    // the modes above.
    EXPECT_EQ(camera.modeImageSize(CameraMode::HardwareAutofocus), std::make_pair(1216, 1936));
    EXPECT_DOUBLE_EQ(camera.modeGain(CameraMode::Calibration), 0.2);
    EXPECT_DOUBLE_EQ(camera.modeExposure(CameraMode::HardwareAutofocus), 5000.0);
    // The third set is applied by configure itself: gain 0.3 and 0.004 s, read as 4000
    // microseconds, are in force without a setMode call.
    EXPECT_DOUBLE_EQ(camera.currentGain(), 0.3);
    EXPECT_DOUBLE_EQ(camera.currentExposure(), 4000.0);
    EXPECT_DOUBLE_EQ(sdk->camera()->floatValue("ExposureTime"), 4000.0);
    EXPECT_EQ(sdk->camera()->integerValue("Height"), 1024);
    // Applying settings does not select a mode in the binding, which still has mode 0 and not 3.
    EXPECT_EQ(binding->mode(), 0);
}

TEST_F(CameraDeviceTest, SetModeWritesTheEntryAndTellsTheBinding)
{
    configure();
    camera.setMode(CameraMode::WhiteLight);
    EXPECT_EQ(binding->mode(), 0);
    EXPECT_DOUBLE_EQ(camera.currentGain(), 0.1);
    EXPECT_DOUBLE_EQ(camera.currentExposure(), 2000.0);
    // The node holds the fraction scaled to 24: 0.1 gives 2.4.
    EXPECT_NEAR(gainNode(), 2.4, 1e-12);

    camera.updateModeSettings(CameraMode::Fluorescence, 1500.0, 0.25);
    EXPECT_DOUBLE_EQ(camera.modeExposure(CameraMode::Fluorescence), 1500.0);
    // Only an exposure and a gain were given, so the new entry has an empty window.
    EXPECT_EQ(camera.modeImageSize(CameraMode::Fluorescence), std::make_pair(0, 0));
    // The all-zero window is refused by the camera: the binding reports a loss.
    EXPECT_THROW(camera.setMode(CameraMode::Fluorescence), Disconnection);
}

TEST_F(CameraDeviceTest, FluorescenceParametersFillTheirEntryAndApplyWhenReady)
{
    const FluoParameters parameters(FluoChannel::GFP, 1, FluoParameters::Seconds(0.05), 40, 50,
                                    DistanceMicrometres(0.0));
    ready = false;
    camera.setFluoParameters(parameters);
    EXPECT_EQ(camera.modeImageSize(CameraMode::Fluorescence), std::make_pair(512, 512));
    EXPECT_DOUBLE_EQ(camera.modeGain(CameraMode::Fluorescence), 0.4);
    // Filling the entry does not need a ready camera, but applying it does: the gain in force is
    // still the initial 0.0, although the entry holds 0.4.
    EXPECT_DOUBLE_EQ(camera.currentGain(), 0.0);

    ready = true;
    sdk->camera()->clearWriteLog();
    camera.setFluoParameters(parameters);
    EXPECT_DOUBLE_EQ(camera.currentGain(), 0.4);
    EXPECT_DOUBLE_EQ(camera.currentExposure(), 50000.0);
    const auto writes = sdk->camera()->writeLog();
    ASSERT_GE(writes.size(), 2u);
    // Binning has to come first in the log, ahead of the other settings; the 512 window is the
    // 1024 one at binning 2.
    EXPECT_EQ(writes[0], "BinningHorizontal=2");
    EXPECT_EQ(writes[1], "BinningVertical=2");
    // The binding's mode is left alone until setMode.
    EXPECT_EQ(binding->mode(), 0);
}

TEST_F(CameraDeviceTest, GainIsClampedToTheUnitRange)
{
    struct Case
    {
        double requested;
        double sent;
        bool warned;
    };
    // Requests outside 0 to 1 are cut to the nearer end with a warning. For example, 1.5 is sent
    // as 1.0, which puts the node at 24; 0.4 passes unchanged and without a warning.
    for (const Case& c : {Case{1.5, 1.0, true}, Case{-0.2, 0.0, true}, Case{0.4, 0.4, false}}) {
        SCOPED_TRACE(c.requested);
        test::LogCapture log;
        camera.setGain(c.requested);
        EXPECT_DOUBLE_EQ(camera.currentGain(), c.sent);
        EXPECT_NEAR(gainNode(), 24.0 * c.sent, 1e-12);
        EXPECT_EQ(log.contains("Gain has been clamped from", spdlog::level::warn), c.warned);
    }
}

TEST_F(CameraDeviceTest, SettersOnACameraNotReadyChangeNothing)
{
    configure();
    ready = false;
    sdk->camera()->clearWriteLog();
    camera.setGain(0.7);
    camera.setExposure(900.0);
    camera.setMode(CameraMode::WhiteLight);
    camera.setCapture(true);
    // These are the acquisition values left by configure. The ignored setters must not alter the
    // remembered values either, or the device would report settings the camera does not have.
    EXPECT_DOUBLE_EQ(camera.currentGain(), 0.3);
    EXPECT_DOUBLE_EQ(camera.currentExposure(), 4000.0);
    EXPECT_TRUE(sdk->camera()->writeLog().empty());
    EXPECT_FALSE(sdk->camera()->isGrabbing());
    EXPECT_EQ(camera.modelName(), "");
    // Setters return quietly, but a call that owes its caller an image throws.
    EXPECT_EQ(test::messageOf<Disconnection>([&] { camera.latestImage(); }),
              "Camera disconnected: not ready for the latest image");
    EXPECT_EQ(test::messageOf<Disconnection>([&] { camera.waitForImage(); }),
              "Camera disconnected: not ready to wait for an image");
    test::LogCapture log;
    EXPECT_FALSE(camera.isCapturing());
    EXPECT_TRUE(log.contains("Device is not ready for capturing", spdlog::level::warn));
}

TEST_F(CameraDeviceTest, ReadyCameraCapturesAndRefusesToWaitWhenNotGrabbing)
{
    configure();
    EXPECT_EQ(camera.modelName(), "acA1920-155um");
    // Being ready is not enough for a wait: capture must have been switched on before.
    EXPECT_EQ(test::messageOf<Disconnection>([&] { camera.waitForImage(); }),
              "Camera disconnected: not grabbing while waiting for an image");
    camera.setCapture(true);
    EXPECT_TRUE(camera.isCapturing());
    camera.setExposure(900.0);
    EXPECT_DOUBLE_EQ(camera.currentExposure(), 900.0);
    camera.setCapture(false);
    EXPECT_FALSE(camera.isCapturing());
}

TEST_F(CameraDeviceTest, BindingSignalsAreRelayedByTheEventsObject)
{
    int disconnected = 0;
    int readySignals = 0;
    QObject::connect(&camera.events(), &DeviceEvents::disconnected, [&] { ++disconnected; });
    QObject::connect(&camera.events(), &DeviceEvents::ready, [&] { ++readySignals; });
    // No event loop runs before the counts are checked, so the relay has to reach the slots within
    // the call.
    emit binding->ready();
    binding->disconnectDevice();
    EXPECT_EQ(readySignals, 1);
    EXPECT_EQ(disconnected, 1);
}

TEST(CameraDeviceCreation, CreatorFailuresLeaveTheConstructor)
{
    // An empty creator is called all the same, and the exception of std::function passes through
    // the constructor.
    EXPECT_THROW(CameraBasler(CameraInterfaceCreator(), appConfig::AcquisitionConfig{}), std::bad_function_call);
    auto sdk = std::make_shared<SimulatedCameraSdk>();
    sdk->setAttached(false);
    const auto creator = [&](CameraDeviceEvents& events) { return std::make_unique<GenicamInterface>(events, sdk); };
    EXPECT_EQ(test::messageOf<CameraConnectionError>([&] { CameraBasler camera(creator, {}); }), "No Camera detected.");
}

} // namespace
} // namespace zv::devices
