// The camera device and its SDK binding on the GenICam back-end, with Aravis's in-process fake
// camera playing the instrument's camera.

#include "GenicamRig.h"

#include <hardware/Disconnection.h>
#include <hardware/camera/CameraErrors.h>
#include <hardware/factory/DeviceFactories.h>
#include <hardware/factory/SystemCameraSdk.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::CameraRig;
using testing::processEventsUntil;

class FakeCameraBindingTest : public ::testing::Test
{
protected:
    std::shared_ptr<testing::KeepingSdk> sdk = std::make_shared<testing::KeepingSdk>(testing::fakeInstrumentSdk());

    sdk::INodeMap& nodes() { return sdk->last()->nodeMap(); }
};

TEST_F(FakeCameraBindingTest, OpensTheCameraAndSetsExposureAndGainWithinTheNodeLimits)
{
    EXPECT_EQ(sdk->enumerateDevices(), 1u);
    CameraRig rig(sdk, testing::hologramOf(256, 320));
    ASSERT_TRUE(rig.configureAndWaitReady());
    EXPECT_EQ(rig.camera.modelName(), testing::FAKE_INSTRUMENT_MODEL);
    EXPECT_DOUBLE_EQ(rig.camera.pixelSize().width().value().count(), 5.86e-6);
    // The full sensor is the hardware autofocus window.
    EXPECT_EQ(rig.camera.modeImageSize(CameraMode::HardwareAutofocus), std::make_pair(2048, 2048));

    struct Case
    {
        double exposureUs;
        double expectedUs;
    };
    for (const Case c : {Case{20000.0, 20000.0}, Case{5.0, 10.0}, Case{2e7, 1e7}}) {
        SCOPED_TRACE(c.exposureUs);
        rig.camera.setExposure(c.exposureUs);
        EXPECT_DOUBLE_EQ(nodes().floatValue("ExposureTime"), c.expectedUs);
        EXPECT_DOUBLE_EQ(rig.camera.currentExposure(), c.exposureUs);
    }
    // The fake camera's gain runs from 0 to 10.
    for (const double fraction : {0.5, 1.0, 0.0, 1.7}) {
        SCOPED_TRACE(fraction);
        rig.camera.setGain(fraction);
        EXPECT_DOUBLE_EQ(nodes().floatValue("Gain"), 10.0 * std::min(fraction, 1.0));
    }
    EXPECT_EQ(nodes().enumerationValue("PixelFormat"), "Mono8");
    EXPECT_EQ(nodes().enumerationValue("TriggerSource"), "Line3");
    EXPECT_EQ(nodes().enumerationValue("TriggerMode"), "On");
    EXPECT_EQ(nodes().enumerationValue("LineSource"), "ExposureActive");
}

TEST_F(FakeCameraBindingTest, AWindowOutsideTheSensorIsRefusedWithAravisText)
{
    CameraRig rig(sdk, testing::hologramOf(256, 320));
    ASSERT_TRUE(rig.configureAndWaitReady());
    test::LogCapture log;
    try {
        rig.camera.binding().applyModeSettings(testing::settingsOf(0.01, 0), CameraImageFormat{1, 1, 4096, 320});
        ADD_FAILURE() << "no exception";
    } catch (const Disconnection& lost) {
        EXPECT_EQ(lost.moduleType(), ModuleType::Camera);
    }
    EXPECT_TRUE(log.contains("An exception occurred: [Height] Value '4096' greater than allowed maximum '2048'",
                             spdlog::level::err));
}

TEST_F(FakeCameraBindingTest, GrabsFramesOfTheModeWindowInMono8ThenStopsClosesAndReopens)
{
    CameraRig rig(sdk, testing::hologramOf(256, 320));
    ASSERT_TRUE(rig.configureAndWaitReady());
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        rig.camera.setMode(CameraMode::Acquisition);
        const int before = rig.frameCount();
        rig.camera.setCapture(true);
        ASSERT_TRUE(rig.camera.isCapturing());
        ASSERT_TRUE(processEventsUntil([&] { return rig.frameCount() >= before + 5; }, 10s));
        const auto frame = rig.camera.waitForImage();
        EXPECT_EQ(frame.height(), 256);
        EXPECT_EQ(frame.width(), 320);
        EXPECT_TRUE(testing::isFakeCameraRamp(frame.data(), frame.height(), frame.width()));
        EXPECT_EQ(rig.lastFrame().height(), 256);
        EXPECT_EQ(nodes().integerValue("Width"), 320);
        EXPECT_EQ(nodes().integerValue("Height"), 256);
        rig.camera.setCapture(false);
        EXPECT_FALSE(rig.camera.isCapturing());
        ASSERT_TRUE(processEventsUntil([&] { return rig.grabStopped == round && rig.grabStarted == round; }));

        // A lost connection: the life cycle closes the camera and opens it again.
        const int ready = rig.readySignals;
        emit rig.camera.binding().connectionLost();
        ASSERT_TRUE(processEventsUntil([&] { return rig.readySignals > ready && rig.camera.isReady(); }, 20s));
    }
}

TEST(NoCameraTest, TheBuildsOwnSdkListsNoCameraAndTheFactoryReportsAsBefore)
{
    setSystemCameraSdk(nullptr);
    EXPECT_EQ(systemCameraSdk()->enumerateDevices(), 0u);
    TraceableStateMachine machine("machine");
    auto* parent = new TraceableState("running", QState::ParallelStates, &machine);
    test::LogCapture log;
    try {
        createCameraDevice(*parent, appConfig::AcquisitionConfig{});
        ADD_FAILURE() << "no exception";
    } catch (const CameraConnectionError& error) {
        EXPECT_STREQ(error.what(), "No Camera detected.");
    }
    EXPECT_TRUE(log.contains("No Camera detected.", spdlog::level::err));
}

} // namespace
} // namespace zv::devices
