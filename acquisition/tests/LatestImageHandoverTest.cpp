// The live image's hand-over from the device thread to the state's: images offered faster than the
// handler takes them replace the one waiting, so the handler sees the newest each time and no
// backlog; none reaches a handler once its hand-over is gone.

#include "state/LatestImageHandover.h"

#include <foundation/ThreadUtils.h>
#include <testsupport/WaitUntil.h>

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace zv::acquisition {
namespace {

using namespace std::chrono_literals;

PlaneData<unsigned char> numbered(int number)
{
    PlaneData<unsigned char> image(1, static_cast<int>(sizeof number));
    std::memcpy(image.data(), &number, sizeof number);
    return image;
}

int numberOf(const PlaneData<unsigned char>& image)
{
    int number = 0;
    std::memcpy(&number, image.constData(), sizeof number);
    return number;
}

class LatestImageHandoverTest : public ::testing::Test
{
protected:
    /// Every call posted to the receiver before this one has run.
    bool servedSoFar()
    {
        auto done = std::make_shared<bool>(false);
        zv::postTo(&receiver, [done] { *done = true; });
        return test::waitUntil([&] { return *done; }, 20s);
    }

    QObject receiver;
    std::vector<int> handled;
};

TEST_F(LatestImageHandoverTest, ImagesOfferedWhileOneWaitsReplaceItAndTheNewestAloneArrives)
{
    LatestImageHandover handover(receiver,
                                 [this](const PlaneData<unsigned char>& image) { handled.push_back(numberOf(image)); });
    // A hundred images from the device's thread while this thread serves no event.
    std::thread camera([offer = handover.offering()] {
        for (int number = 0; number < 100; ++number)
            offer(numbered(number));
    });
    camera.join();
    ASSERT_TRUE(servedSoFar());
    EXPECT_EQ(handled, std::vector<int>{99});

    // The next image is handed over on its own.
    handover.offer(numbered(100));
    ASSERT_TRUE(servedSoFar());
    EXPECT_EQ(handled, (std::vector<int>{99, 100}));
}

TEST_F(LatestImageHandoverTest, AHandlerSlowerThanTheCameraSeesTheNewestImageEachTime)
{
    std::atomic<int> offered{0};
    std::atomic<bool> running{true};
    // Each image is held until the camera has made five more: a handler five frames slower.
    LatestImageHandover handover(receiver, [&](const PlaneData<unsigned char>& image) {
        const int number = numberOf(image);
        handled.push_back(number);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (offered.load() < number + 6 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    std::thread camera([&, offer = handover.offering()] {
        for (int number = 0; running.load(); ++number) {
            offer(numbered(number));
            offered.store(number + 1);
            std::this_thread::yield();
        }
    });
    const bool tenSeen = test::waitUntil([&] { return handled.size() >= 10; }, 60s);
    running.store(false);
    camera.join();
    ASSERT_TRUE(tenSeen);
    // A queue of every image would hand them over one after another (0, 1, 2, ...).
    for (std::size_t i = 1; i < 10; ++i)
        EXPECT_GE(handled[i], handled[i - 1] + 5) << "image " << i;
}

TEST_F(LatestImageHandoverTest, NoImageReachesTheHandlerOnceTheHandoverIsGone)
{
    auto handover = std::make_unique<LatestImageHandover>(
        receiver, [this](const PlaneData<unsigned char>& image) { handled.push_back(numberOf(image)); });
    const auto offer = handover->offering();
    std::atomic<bool> running{true};
    std::atomic<int> offered{0};
    std::thread camera([&] {
        for (int number = 0; running.load(); ++number) {
            offer(numbered(number));
            offered.store(number + 1);
        }
    });
    ASSERT_TRUE(test::waitUntil([&] { return !handled.empty(); }, 20s));
    // Destroyed while the camera goes on offering, one hand-over perhaps posted already.
    handover.reset();
    const std::size_t before = handled.size();
    const int offeredBefore = offered.load();
    ASSERT_TRUE(test::waitUntil([&] { return offered.load() > offeredBefore + 10; }, 20s));
    running.store(false);
    camera.join();
    offer(numbered(-1));
    ASSERT_TRUE(servedSoFar());
    EXPECT_EQ(handled.size(), before);
}

} // namespace
} // namespace zv::acquisition
