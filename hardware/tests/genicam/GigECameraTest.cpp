// The GenICam back-end and the camera binding on Aravis's fake GigE Vision camera, a separate
// process on the loopback: killing the process is unplugging the camera.

#include "GenicamRig.h"

#include <hardware/Disconnection.h>
#include <hardware/camera/sdk/AravisCameraSdk.h>
#include <hardware/factory/SystemCameraSdk.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::CameraRig;
using testing::FakeGigECamera;
using testing::processEventsUntil;
using zv::test::waitUntil;

// Polls the SDK's list (each look is a discovery on the loopback) until it holds count cameras.
bool waitForListed(sdk::ICameraSdk& sdk, std::size_t count, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (sdk.enumerateDevices() == count)
            return true;
    }
    return false;
}

class Removals : public sdk::ConfigurationEventHandler, public sdk::ImageEventHandler
{
public:
    void onGrabStarted() override {}
    void onGrabStopped() override {}
    void onCameraDeviceRemoved() override { ++removed; }
    void onImageGrabbed(const sdk::GrabResult* result) override
    {
        if (result && result->succeeded)
            ++frames;
    }
    std::atomic<int> removed{0};
    std::atomic<int> frames{0};
};

TEST(GigECameraTest, KillingTheCameraWhileGrabbingReportsOneRemoval)
{
    FakeGigECamera process("REMOVAL1");
    ASSERT_TRUE(process.start());
    auto sdk = testing::plainSdk();
    sdk->initialize();
    ASSERT_TRUE(waitForListed(*sdk, 1)) << process.output();
    Removals handler;
    {
        auto camera = sdk->createFirstDevice();
        camera->registerConfiguration(&handler);
        camera->registerImageEventHandler(&handler);
        camera->open();
        EXPECT_EQ(camera->modelName(), "Fake");
        camera->nodeMap().setInteger("Width", 128);
        camera->nodeMap().setInteger("Height", 64);
        camera->startGrabbing();
        ASSERT_TRUE(waitUntil([&] { return handler.frames >= 3; }, 10s));
        process.kill();
        // Aravis's heartbeat notices the silence within a few seconds.
        ASSERT_TRUE(waitUntil([&] { return handler.removed >= 1; }, 20s));
        // The gone camera's stream is ended within the binding's frame time-out.
        const auto before = std::chrono::steady_clock::now();
        camera->close();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    }
    EXPECT_EQ(handler.removed, 1);
    sdk->terminate();
}

// Test programs keep the discovery broadcast off the machine's networks with the switch; a camera on
// the network is then not found, and it is again once the switch is on.
TEST(GigECameraTest, WithNetworkDiscoveryOffANetworkCameraIsNotListed)
{
    FakeGigECamera process("DISCOVERY");
    ASSERT_TRUE(process.start());
    auto listing = testing::plainSdk();
    listing->initialize();
    ASSERT_TRUE(waitForListed(*listing, 1)) << process.output();

    sdk::AravisSdkOptions off;
    off.gigEVisionInterface = false;
    sdk::AravisCameraSdk quiet(off);
    quiet.initialize();
    EXPECT_EQ(quiet.enumerateDevices(), 0u);
    quiet.terminate();

    for (const char* value : {"0", "1"}) {
        SCOPED_TRACE(value);
        const zv::test::ScopedEnv env("ZV_CAMERA_NETWORK_DISCOVERY", std::string(value));
        setSystemCameraSdk(nullptr);
        const auto system = systemCameraSdk();
        system->initialize();
        if (std::string_view(value) == "0")
            EXPECT_EQ(system->enumerateDevices(), 0u);
        else
            EXPECT_TRUE(waitForListed(*system, 1));
        system->terminate();
    }
    setSystemCameraSdk(nullptr);
    listing->terminate();
}

TEST(GigECameraTest, TheCameraDeviceGoesThroughDisconnectionAndIsFoundAgainWhenTheCameraReturns)
{
    FakeGigECamera process("REMOVAL2", testing::instrumentDescription());
    ASSERT_TRUE(process.start());
    auto sdk = std::make_shared<testing::KeepingSdk>(testing::plainSdk());
    ASSERT_TRUE(waitForListed(*sdk, 1)) << process.output();
    // The fake GigE camera has no trigger input: it runs free once the binding set it up.
    const auto runFree = [&] { sdk->last()->nodeMap().setEnumeration("TriggerMode", "Off"); };

    CameraRig rig(sdk, testing::hologramOf(128, 160));
    ASSERT_TRUE(rig.configureAndWaitReady());
    runFree();
    EXPECT_EQ(rig.camera.modelName(), testing::FAKE_INSTRUMENT_MODEL);
    rig.camera.setMode(CameraMode::Acquisition);
    rig.camera.setCapture(true);
    ASSERT_TRUE(processEventsUntil([&] { return rig.frameCount() >= 3; }, 10s));
    EXPECT_EQ(rig.lastFrame().height(), 128);
    EXPECT_EQ(rig.lastFrame().width(), 160);

    test::LogCapture log;
    process.kill();
    // Frames already on their way may still come; then the frame wait ends at its time-out.
    bool lost = false;
    for (int i = 0; i < 10 && !lost; ++i) {
        try {
            rig.camera.waitForImage();
        } catch (const Disconnection&) {
            lost = true;
        }
    }
    EXPECT_TRUE(lost);
    ASSERT_TRUE(processEventsUntil([&] { return rig.disconnections >= 1; }, 20s));
    EXPECT_FALSE(rig.camera.isReady());
    // The removal is reported, and the reconnection finds no camera while the process is gone.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return log.contains("Camera removal detected", spdlog::level::warn)
                   && log.contains("No supported device found", spdlog::level::err);
        },
        30s));
    EXPECT_FALSE(rig.camera.isReady());

    // Plugged in again: the life cycle finds it and configures it by itself.
    ASSERT_TRUE(process.start());
    ASSERT_TRUE(processEventsUntil([&] { return rig.camera.isReady(); }, 30s)) << process.output();
    const int frames = rig.frameCount();
    runFree();
    rig.camera.setMode(CameraMode::Acquisition);
    rig.camera.setCapture(true);
    ASSERT_TRUE(processEventsUntil([&] { return rig.frameCount() >= frames + 3; }, 10s));
    rig.camera.setCapture(false);
}

} // namespace
} // namespace zv::devices
