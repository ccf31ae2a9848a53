#include <hardware/factory/MockCameraController.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;

TEST(CameraController, CountsAtLeastOneHologramAndOneFramePerSecond)
{
    struct Row
    {
        std::size_t holograms;
        int frameRate;
        std::size_t expectedHolograms;
        int expectedFrameRate;
    };
    for (const Row row : {Row{0, 25, 1, 25}, Row{1, 1, 1, 1}, Row{9, 0, 9, 1}, Row{72, -5, 72, 1}}) {
        SCOPED_TRACE(::testing::Message() << row.holograms << " holograms at " << row.frameRate);
        MockCameraController controller(row.holograms, row.frameRate);
        EXPECT_EQ(controller.hologramCount(), row.expectedHolograms);
        EXPECT_EQ(controller.frameRate(), row.expectedFrameRate);

        MockCameraController changed(5);
        changed.setHologramCount(row.holograms);
        changed.setFrameRate(row.frameRate);
        EXPECT_EQ(changed.hologramCount(), row.expectedHolograms);
        EXPECT_EQ(changed.frameRate(), row.expectedFrameRate);
    }
}

TEST(CameraController, DefaultsToAPresentCameraAtAMillionFramesPerSecond)
{
    MockCameraController controller(0);
    EXPECT_EQ(controller.hologramCount(), 1u);
    EXPECT_EQ(controller.frameRate(), 1000000);
    EXPECT_TRUE(controller.cameraPresent());
    EXPECT_TRUE(controller.grabStartAllowed());
    EXPECT_FALSE(controller.skipFrame());
    controller.setCameraPresent(false);
    EXPECT_FALSE(controller.cameraPresent());
}

// Refuses the start of grabbing until allowed, and skips every other frame.
class SteeredCamera : public MockCameraController
{
public:
    using MockCameraController::MockCameraController;
    bool grabStartAllowed() override { return allowGrab; }
    bool skipFrame() override { return (++frames % 2) == 0; }

    std::atomic<bool> allowGrab{false};
    std::atomic<int> frames{0};
};

TEST(CameraController, SubclassesDecideGrabbingAndSkippedFrames)
{
    SteeredCamera steered(3, 30);
    MockCameraController& controller = steered;
    EXPECT_FALSE(controller.grabStartAllowed());
    steered.allowGrab = true;
    EXPECT_TRUE(controller.grabStartAllowed());
    // Asked from the camera's worker thread.
    auto skipped = std::async(std::launch::async, [&] {
        std::vector<bool> answers;
        for (int i = 0; i < 4; ++i)
            answers.push_back(controller.skipFrame());
        return answers;
    });
    EXPECT_EQ(skipped.get(), (std::vector<bool>{false, true, false, true}));
}

TEST(CameraController, RemovalCallsTheInstalledCallbackUntilItIsCleared)
{
    MockCameraController controller(4);
    EXPECT_FALSE(controller.hasRemovalCallback());
    EXPECT_FALSE(controller.removeCamera());

    int removals = 0;
    controller.setRemovalCallback([&] { ++removals; });
    EXPECT_TRUE(controller.hasRemovalCallback());
    EXPECT_TRUE(controller.removeCamera());
    EXPECT_TRUE(controller.removeCamera());
    EXPECT_EQ(removals, 2);

    controller.clearRemovalCallback();
    EXPECT_FALSE(controller.removeCamera());
    EXPECT_EQ(removals, 2);
}

TEST(CameraController, ACallbackMayClearItself)
{
    MockCameraController controller(4);
    int removals = 0;
    controller.setRemovalCallback([&] {
        ++removals;
        controller.clearRemovalCallback(); // an unplugged camera disconnects
    });
    EXPECT_TRUE(controller.removeCamera());
    EXPECT_FALSE(controller.hasRemovalCallback());
    EXPECT_FALSE(controller.removeCamera());
    EXPECT_EQ(removals, 1);
}

TEST(CameraController, ClearingWaitsForARemovalInProgress)
{
    MockCameraController controller(4);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> finished{false};
    controller.setRemovalCallback([&] {
        entered.set_value();
        released.wait();
        finished = true;
    });
    auto removal = std::async(std::launch::async, [&] { return controller.removeCamera(); });
    entered.get_future().wait();

    // The camera clears its callback on the device thread while a test removes it on another.
    auto clearing = std::async(std::launch::async, [&] {
        controller.clearRemovalCallback();
        return finished.load();
    });
    EXPECT_EQ(clearing.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(clearing.get()); // the callback had ended before clearing returned
    EXPECT_TRUE(removal.get());
    EXPECT_FALSE(controller.hasRemovalCallback());
}

TEST(CameraController, FlagsChangeWhileTheWorkerReadsThem)
{
    MockCameraController controller(10, 50);
    std::atomic<bool> stop{false};
    auto worker = std::async(std::launch::async, [&] {
        std::size_t sum = 0;
        do {
            sum += controller.hologramCount() + static_cast<std::size_t>(controller.frameRate())
                   + (controller.cameraPresent() ? 1 : 0);
            std::this_thread::yield();
        } while (!stop);
        return sum;
    });
    for (int i = 1; i <= 1000; ++i) {
        controller.setHologramCount(static_cast<std::size_t>(i));
        controller.setFrameRate(i);
        controller.setCameraPresent(i % 2 == 0);
    }
    stop = true;
    EXPECT_GT(worker.get(), 0u);
    EXPECT_EQ(controller.hologramCount(), 1000u);
    EXPECT_EQ(controller.frameRate(), 1000);
    EXPECT_TRUE(controller.cameraPresent());
}

} // namespace
} // namespace zv::devices
