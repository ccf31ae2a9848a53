// The live camera stream: the pictures it makes of fluorescence and white-light frames (read back
// by OpenCV from what a page socket receives), the frames it drops, and the block that the
// define-focus helper holds while it takes its own preview.

#include "streams/StreamClient.h"

#include <webpanel/WebChannelHelper.h>
#include <webpanel/streams/CameraServer.h>

#include <foundation/RAIIGuard.h>
#include <testsupport/LogCapture.h>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using zv::webpanel::streams::CameraServer;
using zv::webpanel::test::serveUntil;
using zv::webpanel::test::StreamClient;
using Seconds = std::chrono::duration<double>;

/// A frame of (rows, columns) whose pixels are value(row, column).
template <typename Frame, typename Annotations, typename Value>
Frame frameOf(int rows, int columns, const Annotations& annotations, Value value)
{
    auto data = std::make_unique<unsigned char[]>(static_cast<std::size_t>(rows) * columns);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            data[static_cast<std::size_t>(row) * columns + column] = value(row, column);
    return Frame({rows, columns}, std::move(data), annotations);
}

zv::framedata::WhiteLight whiteLight(int rows, int columns)
{
    return frameOf<zv::framedata::WhiteLight>(rows, columns, zv::annotations::Annotations(Seconds(1.0)),
                                              [](int row, int column) { return (row + column) % 200; });
}

zv::framedata::FluoImage fluo(int rows, int columns)
{
    const zv::FluoParameters parameters(zv::FluoChannel::GFP, 1, zv::FluoParameters::Seconds(0.1), 10, 50,
                                        zv::DistanceMicrometres(1.0));
    // Column 0 saturated, column 1 just below, the rest dim.
    return frameOf<zv::framedata::FluoImage>(
        rows, columns, zv::FluoAnnotations(parameters, zv::annotations::Annotations(Seconds(1.0))),
        [](int, int column) { return column == 0   ? 255
                                     : column == 1 ? 254
                                                   : 3; });
}

cv::Mat decoded(const QByteArray& message)
{
    const std::vector<uchar> bytes(message.begin(), message.end());
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

class CameraServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        helper = zv::webpanel::WebChannelHelper::create(0);
        camera = std::make_unique<CameraServer>(*helper);
    }

    void connectPage()
    {
        const int port = camera->startStreaming();
        ASSERT_GT(port, 0);
        page = std::make_unique<StreamClient>(port, helper->accessToken());
        ASSERT_TRUE(page->waitConnected());
        ASSERT_TRUE(serveUntil([&] { return camera->isConnected(); }));
    }

    /// The page's acknowledgement, then the wait until the stream takes the next image.
    void acknowledge()
    {
        camera->imageReceived();
        ASSERT_TRUE(serveUntil([&] { return camera->canUpload(); }));
    }

    std::unique_ptr<zv::webpanel::WebChannelHelper> helper;
    std::unique_ptr<CameraServer> camera;
    std::unique_ptr<StreamClient> page;
};

TEST_F(CameraServerTest, WithoutAPageImagesAreDroppedSilently)
{
    zv::test::LogCapture log;
    camera->onWhiteLightImage(whiteLight(64, 64));
    camera->onFluoImage(fluo(8, 8));
    ASSERT_GT(camera->startStreaming(), 0);
    camera->onWhiteLightImage(whiteLight(64, 64));
    EXPECT_TRUE(log.matching("canUpload").empty());
}

TEST_F(CameraServerTest, SaturatedFluorescenceIsRedAndTheRestGreyAtFullSize)
{
    connectPage();
    camera->onFluoImage(fluo(300, 600));
    ASSERT_TRUE(page->waitMessages(1));
    const cv::Mat image = decoded(page->messages[0]);
    ASSERT_EQ(image.cols, 600);
    ASSERT_EQ(image.rows, 300);
    ASSERT_EQ(image.channels(), 3);
    EXPECT_EQ(image.at<cv::Vec3b>(10, 0), cv::Vec3b(0, 0, 255)) << "255 is red";
    EXPECT_EQ(image.at<cv::Vec3b>(10, 1), cv::Vec3b(254, 254, 254)) << "254 is light grey";
    EXPECT_EQ(image.at<cv::Vec3b>(10, 2), cv::Vec3b(3, 3, 3));
}

TEST_F(CameraServerTest, WhiteLightArrivesReducedTo512PixelsWide)
{
    connectPage();
    camera->onWhiteLightImage(whiteLight(1024, 2048));
    ASSERT_TRUE(page->waitMessages(1));
    const cv::Mat image = decoded(page->messages[0]);
    EXPECT_EQ(image.cols, 512);
    EXPECT_EQ(image.rows, 256);
    EXPECT_EQ(image.channels(), 1);
    // Nearest neighbour: pixel (r, c) is one of the frame's pixels in its 4 x 4 block.
    EXPECT_GE(image.at<uchar>(10, 20), 40 + 80);
    EXPECT_LE(image.at<uchar>(10, 20), 43 + 83);
}

TEST_F(CameraServerTest, NoImageReachesThePageWhileBlocked)
{
    connectPage();
    {
        const auto guard = camera->temporarilyBlockIncomingImages();
        camera->onWhiteLightImage(whiteLight(16, 16));
        camera->onFluoImage(fluo(16, 16));
        EXPECT_TRUE(camera->canUpload()) << "nothing was queued";
    }
    camera->onFluoImage(fluo(16, 32));
    ASSERT_TRUE(page->waitMessages(1));
    EXPECT_EQ(decoded(page->messages[0]).cols, 32) << "the stream resumes with the next image";

    // A flag, not a counter: the first guard released lets images through.
    acknowledge();
    auto first = camera->temporarilyBlockIncomingImages();
    auto second = camera->temporarilyBlockIncomingImages();
    first.reset();
    camera->onWhiteLightImage(whiteLight(16, 16));
    ASSERT_TRUE(page->waitMessages(2));
}

TEST_F(CameraServerTest, AnImageBeforeTheAcknowledgementIsDropped)
{
    connectPage();
    camera->onWhiteLightImage(whiteLight(32, 64));
    ASSERT_TRUE(page->waitMessages(1));
    ASSERT_TRUE(serveUntil([&] { return !camera->canUpload(); }));
    camera->onWhiteLightImage(whiteLight(32, 128));
    camera->onFluoImage(fluo(8, 8));
    acknowledge();
    camera->onFluoImage(fluo(8, 16));
    ASSERT_TRUE(page->waitMessages(2));
    EXPECT_EQ(decoded(page->messages[1]).cols, 16);
    EXPECT_EQ(page->messages.size(), 2u);
}

} // namespace
