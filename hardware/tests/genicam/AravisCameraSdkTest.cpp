// The GenICam back-end by itself on Aravis's in-process fake camera, with the fake camera's own
// description: the node map, grabbing and the SDK's texts.

#include "GenicamRig.h"

#include <hardware/camera/sdk/AravisCameraSdk.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace zv::devices::sdk {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<AravisCameraSdk> stockFakeSdk()
{
    AravisSdkOptions options;
    options.fakeInterface = true;
    return std::make_shared<AravisCameraSdk>(options);
}

// Counts the callbacks and keeps every frame's size and whether it showed the fake's ramp.
class Recorder : public ConfigurationEventHandler, public ImageEventHandler
{
public:
    void onGrabStarted() override { ++started; }
    void onGrabStopped() override { ++stopped; }
    void onCameraDeviceRemoved() override { ++removed; }
    void onImageGrabbed(const GrabResult* result) override
    {
        const std::lock_guard lock(mutex);
        Frame frame;
        frame.succeeded = result && result->succeeded && result->buffer;
        if (result) {
            frame.description = result->errorDescription;
            frame.height = result->height;
            frame.width = result->width;
        }
        if (frame.succeeded)
            frame.ramp = zv::devices::testing::isFakeCameraRamp(result->buffer, result->height, result->width);
        frames.push_back(frame);
        changed.notify_all();
    }

    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return frames.size() >= count; });
    }

    struct Frame
    {
        bool succeeded = false;
        bool ramp = false;
        int height = 0;
        int width = 0;
        std::string description;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Frame> frames;
    std::atomic<int> started{0}, stopped{0}, removed{0};
};

class AravisCameraSdkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sdk->initialize();
        ASSERT_EQ(sdk->enumerateDevices(), 1u);
        camera = sdk->createFirstDevice();
        camera->registerConfiguration(&recorder);
        camera->registerImageEventHandler(&recorder);
        camera->open();
    }
    void TearDown() override
    {
        camera.reset();
        sdk->terminate();
    }

    INodeMap& nodes() { return camera->nodeMap(); }

    std::shared_ptr<AravisCameraSdk> sdk = stockFakeSdk();
    std::shared_ptr<ISdkCamera> camera;
    Recorder recorder;
};

void expectSdkError(const std::function<void()>& call, const std::string& text)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const SdkException& error) {
        EXPECT_EQ(std::string(error.what()), text);
    }
}

TEST_F(AravisCameraSdkTest, OpensTheFakeCameraWithTheContinuousConfiguration)
{
    EXPECT_TRUE(camera->isOpen());
    EXPECT_EQ(camera->modelName(), "Fake");
    EXPECT_EQ(nodes().enumerationValue("AcquisitionMode"), "Continuous");
    for (const char* selector : {"FrameStart", "AcquisitionStart"}) {
        SCOPED_TRACE(selector);
        nodes().setEnumeration("TriggerSelector", selector);
        EXPECT_EQ(nodes().enumerationValue("TriggerMode"), "Off");
    }
    camera->close();
    EXPECT_FALSE(camera->isOpen());
}

TEST_F(AravisCameraSdkTest, FloatNodesHaveLimitsAndRefuseValuesOutsideThemWithAravisText)
{
    EXPECT_TRUE(nodes().hasFloat("ExposureTimeAbs"));
    EXPECT_FALSE(nodes().hasFloat("Width"));
    EXPECT_FALSE(nodes().hasFloat("NoSuchNode"));
    EXPECT_DOUBLE_EQ(nodes().floatMinimum("ExposureTimeAbs"), 10.0);
    EXPECT_DOUBLE_EQ(nodes().floatMaximum("ExposureTimeAbs"), 10000000.0);
    nodes().setFloat("ExposureTimeAbs", 20000.0);
    EXPECT_DOUBLE_EQ(nodes().floatValue("ExposureTimeAbs"), 20000.0);
    expectSdkError([&] { nodes().setFloat("ExposureTimeAbs", 2e7); },
                   "[ExposureTimeAbs] Value '2e+07' greater than allowed maximum '1e+07'");
    EXPECT_DOUBLE_EQ(nodes().floatValue("ExposureTimeAbs"), 20000.0);
}

TEST_F(AravisCameraSdkTest, IntegerWritesAreVerifiedAndRangeChecked)
{
    struct Case
    {
        const char* node;
        std::int64_t value;
        const char* error;
    };
    const Case cases[] = {
        {"GainRaw", 5, nullptr},
        {"GainRaw", 11, "[GainRaw] Value '11' greater than allowed maximum '10'"},
        {"Width", 320, nullptr},
        {"Width", 0, "[Width] Value '0' lower than allowed minimum '1'"},
        {"Height", 4096, "[Height] Value '4096' greater than allowed maximum '2048'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.node) + "=" + std::to_string(c.value));
        const auto before = nodes().integerValue(c.node);
        if (c.error) {
            expectSdkError([&] { nodes().setInteger(c.node, c.value); }, c.error);
            EXPECT_EQ(nodes().integerValue(c.node), before);
        } else {
            nodes().setInteger(c.node, c.value);
            EXPECT_EQ(nodes().integerValue(c.node), c.value);
        }
    }
}

TEST_F(AravisCameraSdkTest, EnumerationAndBooleanNodes)
{
    EXPECT_TRUE(nodes().isEntryAvailable("TriggerSource", "Software"));
    EXPECT_FALSE(nodes().isEntryAvailable("TriggerSource", "Line3"));
    nodes().setEnumeration("TriggerSource", "Software");
    EXPECT_EQ(nodes().enumerationValue("TriggerSource"), "Software");
    expectSdkError([&] { nodes().setEnumeration("TriggerSource", "Line3"); }, "[TriggerSource] 'Line3' not an entry");
    nodes().setBoolean("TestBoolean", true);
    EXPECT_EQ(nodes().integerValue("TestRegister"), 321);
    nodes().setBoolean("TestBoolean", false);
    EXPECT_EQ(nodes().integerValue("TestRegister"), 123);
}

TEST_F(AravisCameraSdkTest, EveryCallOnANodeTheCameraLacksThrowsAravisText)
{
    const std::function<void()> calls[] = {
        [&] { nodes().isEntryAvailable("NoSuchNode", "On"); }, [&] { nodes().setEnumeration("NoSuchNode", "On"); },
        [&] { nodes().enumerationValue("NoSuchNode"); },       [&] { nodes().integerValue("NoSuchNode"); },
        [&] { nodes().setInteger("NoSuchNode", 1); },          [&] { nodes().floatMinimum("NoSuchNode"); },
        [&] { nodes().floatMaximum("NoSuchNode"); },           [&] { nodes().floatValue("NoSuchNode"); },
        [&] { nodes().setFloat("NoSuchNode", 1.0); },          [&] { nodes().setBoolean("NoSuchNode", true); },
    };
    for (const auto& call : calls)
        expectSdkError(call, "[NoSuchNode] Not found");
}

TEST_F(AravisCameraSdkTest, GrabsFramesOfTheWindowOnItsOwnThreadWithTheFakePattern)
{
    nodes().setInteger("Width", 320);
    nodes().setInteger("Height", 240);
    EXPECT_EQ(nodes().enumerationValue("PixelFormat"), "Mono8");
    camera->startGrabbing();
    EXPECT_TRUE(camera->isGrabbing());
    EXPECT_EQ(recorder.started, 1);
    camera->startGrabbing();
    EXPECT_EQ(recorder.started, 1);
    // More frames than the pool holds: buffers go back to the stream after each frame.
    ASSERT_TRUE(recorder.waitForFrames(8));
    camera->stopGrabbing();
    EXPECT_FALSE(camera->isGrabbing());
    EXPECT_EQ(recorder.stopped, 1);
    const std::lock_guard lock(recorder.mutex);
    for (const auto& frame : recorder.frames) {
        EXPECT_TRUE(frame.succeeded) << frame.description;
        EXPECT_EQ(frame.height, 240);
        EXPECT_EQ(frame.width, 320);
        EXPECT_TRUE(frame.ramp);
    }
}

TEST_F(AravisCameraSdkTest, APixelFormatOfMoreThanOneByteIsRefusedWithTheSdkText)
{
    nodes().setInteger("Width", 64);
    nodes().setInteger("Height", 16);
    nodes().setEnumeration("PixelFormat", "Mono16");
    camera->startGrabbing();
    ASSERT_TRUE(recorder.waitForFrames(2));
    camera->stopGrabbing();
    const std::lock_guard lock(recorder.mutex);
    for (const auto& frame : recorder.frames) {
        EXPECT_FALSE(frame.succeeded);
        EXPECT_EQ(frame.description, "Pixel format 0x01100007 is not one byte per pixel");
    }
}

TEST_F(AravisCameraSdkTest, GrabbingNeedsAnOpenCameraAndStartsAgainAfterAStop)
{
    camera->close();
    expectSdkError([&] { camera->startGrabbing(); }, "The camera is not open.");
    camera->open();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        camera->startGrabbing();
        ASSERT_TRUE(recorder.waitForFrames(static_cast<std::size_t>(2 * round)));
        camera->stopGrabbing();
    }
    EXPECT_EQ(recorder.started, 2);
    EXPECT_EQ(recorder.stopped, 2);
}

TEST(AravisCameraSdkNoCamera, WithoutTheFakeInterfaceAndNoCameraNothingIsListed)
{
    auto sdk = zv::devices::testing::plainSdk();
    sdk->initialize();
    EXPECT_EQ(sdk->enumerateDevices(), 0u);
    expectSdkError([&] { sdk->createFirstDevice(); }, "No supported device found");
    sdk->terminate();
}

} // namespace
} // namespace zv::devices::sdk
