// What every camera device promises the layers above it, run on the SDK binding over the
// simulated camera and over the GenICam back-end on Aravis's fake camera playing the instrument's
// camera.

#include "GenicamRig.h"

#include <hardware/Disconnection.h>
#include <hardware/camera/sdk/SimulatedCameraSdk.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::CameraRig;
using testing::KeepingSdk;
using testing::processEventsUntil;

struct Implementation
{
    const char* name;
    std::function<std::shared_ptr<sdk::ICameraSdk>()> sdk;
    /// The sensor (height, width) and the gain range of the camera.
    std::pair<int, int> sensor;
    double gainMaximum;
    /// Gives the camera what it needs for its next frame (a trigger pulse where one is needed).
    std::function<void(KeepingSdk&)> drive;
};

void PrintTo(const Implementation& implementation, std::ostream* out)
{
    *out << implementation.name;
}

class CameraConformance : public ::testing::TestWithParam<Implementation>
{
protected:
    CameraConformance() : sdk(std::make_shared<KeepingSdk>(GetParam().sdk())), rig(sdk, testing::hologramOf(256, 320))
    {
    }

    sdk::INodeMap& nodes() { return sdk->last()->nodeMap(); }

    bool framesUntil(int count)
    {
        return processEventsUntil(
            [&] {
                GetParam().drive(*sdk);
                return rig.frameCount() >= count;
            },
            10s);
    }

    std::shared_ptr<KeepingSdk> sdk;
    CameraRig rig;
};

TEST_P(CameraConformance, IsReadyOnlyOnceConfiguredAndThenNamesTheKnownModel)
{
    ASSERT_TRUE(processEventsUntil([&] { return rig.active() == "configPending"; }, 20s));
    EXPECT_FALSE(rig.camera.isReady());
    EXPECT_EQ(rig.camera.modelName(), "");
    EXPECT_FALSE(rig.camera.isCapturing());
    EXPECT_THROW(rig.camera.latestImage(), Disconnection);
    ASSERT_TRUE(rig.configureAndWaitReady());
    EXPECT_EQ(rig.readySignals, 1);
    EXPECT_EQ(rig.camera.modelName(), testing::FAKE_INSTRUMENT_MODEL);
    EXPECT_DOUBLE_EQ(rig.camera.pixelSize().height().value().count(), 5.86e-6);
    EXPECT_EQ(rig.camera.modeImageSize(CameraMode::Acquisition), std::make_pair(256, 320));
    EXPECT_EQ(rig.camera.modeImageSize(CameraMode::HardwareAutofocus), GetParam().sensor);
    EXPECT_EQ(nodes().enumerationValue("TriggerSource"), "Line3");
}

TEST_P(CameraConformance, ExposureAndGainReachTheCameraWithinItsLimits)
{
    ASSERT_TRUE(rig.configureAndWaitReady());
    rig.camera.setExposure(20000.0);
    EXPECT_DOUBLE_EQ(rig.camera.currentExposure(), 20000.0);
    EXPECT_DOUBLE_EQ(nodes().floatValue("ExposureTime"), 20000.0);
    rig.camera.setExposure(1e9);
    EXPECT_DOUBLE_EQ(nodes().floatValue("ExposureTime"), nodes().floatMaximum("ExposureTime"));
    rig.camera.setGain(0.5);
    EXPECT_DOUBLE_EQ(nodes().floatValue("Gain"), GetParam().gainMaximum / 2);
    rig.camera.setGain(3.0);
    EXPECT_DOUBLE_EQ(rig.camera.currentGain(), 1.0);
    EXPECT_DOUBLE_EQ(nodes().floatValue("Gain"), GetParam().gainMaximum);
}

TEST_P(CameraConformance, DeliversFramesOfTheModeWindowWhileCapturingOnly)
{
    ASSERT_TRUE(rig.configureAndWaitReady());
    EXPECT_THROW(rig.camera.waitForImage(), Disconnection);
    rig.camera.setMode(CameraMode::Acquisition);
    rig.camera.setCapture(true);
    EXPECT_TRUE(rig.camera.isCapturing());
    ASSERT_TRUE(processEventsUntil([&] { return rig.grabStarted == 1; }));
    ASSERT_TRUE(framesUntil(4));
    const auto frame = rig.lastFrame();
    EXPECT_EQ(frame.height(), 256);
    EXPECT_EQ(frame.width(), 320);
    EXPECT_EQ(rig.camera.latestImage().height(), 256);
    rig.camera.setCapture(false);
    EXPECT_FALSE(rig.camera.isCapturing());
    ASSERT_TRUE(processEventsUntil([&] { return rig.grabStopped == 1; }));
    EXPECT_THROW(rig.camera.waitForImage(), Disconnection);
}

TEST_P(CameraConformance, AModeWithItsOwnWindowIsWrittenBeforeItsFrames)
{
    ASSERT_TRUE(rig.configureAndWaitReady());
    rig.camera.updateModeSettings(CameraMode::WhiteLight, 15000.0, 0.2);
    rig.camera.setMode(CameraMode::WhiteLight);
    EXPECT_DOUBLE_EQ(nodes().floatValue("ExposureTime"), 15000.0);
    rig.camera.setMode(CameraMode::HardwareAutofocus);
    rig.camera.setCapture(true);
    ASSERT_TRUE(framesUntil(2));
    EXPECT_EQ(std::make_pair(rig.lastFrame().height(), rig.lastFrame().width()), GetParam().sensor);
    rig.camera.setCapture(false);
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraConformance,
    ::testing::Values(
        Implementation{"SimulatedCamera",
                       [] { return std::make_shared<sdk::SimulatedCameraSdk>(); },
                       {1216, 1936},
                       24.0,
                       [](KeepingSdk& sdk) {
                           if (auto camera = std::dynamic_pointer_cast<sdk::SimulatedCamera>(sdk.last()))
                               camera->pulseTrigger();
                       }},
        Implementation{
            "AravisFakeCamera", [] { return testing::fakeInstrumentSdk(); }, {2048, 2048}, 10.0, [](KeepingSdk&) {}}),
    [](const ::testing::TestParamInfo<Implementation>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv::devices
