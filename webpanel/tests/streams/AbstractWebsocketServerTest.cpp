// The image stream's protocol over real sockets on 127.0.0.1: starting and stopping, the one page
// socket that presents the token, the acknowledgement throttle on a test clock, bursts without
// it, and a page that leaves while a message waits.

#include "streams/StreamClient.h"

#include <webpanel/streams/AbstractWebsocketServer.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using zv::webpanel::streams::AbstractWebsocketServer;
using zv::webpanel::test::serveUntil;
using zv::webpanel::test::StreamClient;
using namespace std::chrono_literals;

const QString TOKEN = QStringLiteral("0123456789abcdef0123456789abcdef");

/// The base as its subclasses use it, counting the images it is asked to encode.
class TestStream : public AbstractWebsocketServer
{
public:
    explicit TestStream(bool waitForAcknowledge) : AbstractWebsocketServer(waitForAcknowledge, TOKEN) {}

    QByteArray encodeImage(const QImage& image) override
    {
        ++encoded;
        return AbstractWebsocketServer::encodeImage(image);
    }

    int encoded = 0;
};

/// A grey image of that width whose pixels all hold value.
QImage greyImage(int width, int height, int value)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(qRgb(value, value, value));
    return image;
}

cv::Mat decoded(const QByteArray& message)
{
    const std::vector<uchar> bytes(message.begin(), message.end());
    return cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
}

/// A clock the test moves by hand.
struct ManualClock
{
    std::atomic<std::chrono::steady_clock::duration::rep> ticks{
        std::chrono::steady_clock::now().time_since_epoch().count()};

    AbstractWebsocketServer::Clock clock()
    {
        return
            [this] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks.load())); };
    }
    void advance(std::chrono::milliseconds step)
    {
        ticks += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step).count();
    }
};

/// A started stream with one accepted page socket.
struct ConnectedStream
{
    explicit ConnectedStream(bool waitForAcknowledge, ManualClock* manual = nullptr) : stream(waitForAcknowledge)
    {
        if (manual)
            stream.setClock(manual->clock());
        port = stream.startStreaming();
        if (port > 0) {
            page = std::make_unique<StreamClient>(port, TOKEN);
            accepted = page->waitConnected() && serveUntil([this] { return stream.isConnected(); });
        }
    }

    TestStream stream;
    int port = -1;
    std::unique_ptr<StreamClient> page;
    bool accepted = false;
};

TEST(AbstractWebsocketServer, StartsOnceAndStopsOnce)
{
    zv::test::LogCapture log;
    TestStream stream(true);
    QSignalSpy stopped(&stream, &AbstractWebsocketServer::serverStopped);
    QSignalSpy created(&stream, &AbstractWebsocketServer::serverCreated);

    const int port = stream.startStreaming();
    EXPECT_GT(port, 0);
    ASSERT_EQ(created.count(), 1);
    EXPECT_EQ(created.at(0).at(0).toInt(), port);
    EXPECT_EQ(stream.startStreaming(), -1);
    EXPECT_TRUE(log.contains("Server is already streaming.", spdlog::level::warn));

    EXPECT_TRUE(stream.stopStreaming());
    EXPECT_FALSE(stream.stopStreaming());
    EXPECT_EQ(stopped.count(), 1);
}

TEST(AbstractWebsocketServer, ARestartedStreamServesThePageAtItsNewPort)
{
    ConnectedStream first(false);
    ASSERT_TRUE(first.accepted);
    ASSERT_TRUE(first.stream.stopStreaming());
    EXPECT_TRUE(first.page->waitClosed()) << "the old page socket goes with the stream";

    const int port = first.stream.startStreaming();
    ASSERT_GT(port, 0);
    StreamClient page(port, TOKEN);
    ASSERT_TRUE(page.waitConnected());
    ASSERT_TRUE(serveUntil([&] { return first.stream.isConnected(); }));
    first.stream.doUpload(greyImage(8, 4, 7));
    ASSERT_TRUE(page.waitMessages(1));
    EXPECT_EQ(decoded(page.messages[0]).cols, 8);
}

TEST(AbstractWebsocketServer, ASecondPageSocketIsRefusedWhileTheFirstKeepsReceiving)
{
    zv::test::LogCapture log;
    ConnectedStream stream(false);
    ASSERT_TRUE(stream.accepted);

    StreamClient second(stream.port, TOKEN);
    ASSERT_TRUE(second.waitClosed());
    EXPECT_TRUE(log.contains("Streaming server can only accept one connection at a time", spdlog::level::err));

    stream.stream.doUpload(greyImage(16, 16, 1));
    stream.stream.doUpload(greyImage(32, 16, 2));
    ASSERT_TRUE(stream.page->waitMessages(2));
    EXPECT_TRUE(second.messages.empty());
    EXPECT_TRUE(stream.stream.isConnected());
}

TEST(AbstractWebsocketServer, ASocketWithoutTheTokenIsRefused)
{
    struct Case
    {
        const char* name;
        QString token;
    };
    for (const Case& c : {Case{"no token", QString()}, Case{"empty token", QStringLiteral("")},
                          Case{"wrong token", QStringLiteral("0123456789abcdef0123456789abcdee")},
                          Case{"token with more", TOKEN + QStringLiteral("0")}}) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture log;
        TestStream stream(false);
        const int port = stream.startStreaming();
        ASSERT_GT(port, 0);

        StreamClient stranger(port, c.token);
        ASSERT_TRUE(stranger.waitClosed());
        EXPECT_EQ(stranger.closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
        EXPECT_TRUE(log.contains("Image stream connection refused: missing or wrong token", spdlog::level::warn));
        EXPECT_FALSE(stream.isConnected());

        // The slot stays free for the page.
        StreamClient page(port, TOKEN);
        ASSERT_TRUE(page.waitConnected());
        EXPECT_TRUE(serveUntil([&] { return stream.isConnected(); }));
    }
}

TEST(AbstractWebsocketServer, AnAcknowledgedStreamSendsOneImageInFlightAndOneEvery50ms)
{
    ManualClock manual;
    ConnectedStream connected(true, &manual);
    ASSERT_TRUE(connected.accepted);
    TestStream& stream = connected.stream;

    // The first image after the start goes at once; queued, it is the one in flight already.
    ASSERT_TRUE(stream.canUpload());
    stream.doUpload(greyImage(10, 10, 1));
    EXPECT_FALSE(stream.canUpload()) << "a second image was allowed while the first waited to be sent";
    ASSERT_TRUE(connected.page->waitMessages(1));
    ASSERT_TRUE(serveUntil([&] { return !stream.canUpload(); }));

    // 10 ms later, not acknowledged: dropped before it is converted.
    manual.advance(10ms);
    int conversions = 0;
    stream.uploadIfPossible(greyImage(10, 10, 2), [&](const QImage& image) {
        ++conversions;
        return image;
    });
    EXPECT_EQ(conversions, 0);
    EXPECT_FALSE(stream.canUpload());

    // Acknowledged, but only 10 ms and then exactly 50 ms after the send.
    stream.imageReceived();
    EXPECT_FALSE(stream.canUpload());
    manual.advance(40ms);
    EXPECT_FALSE(stream.canUpload());

    // Past 50 ms the next one goes.
    manual.advance(1ms);
    EXPECT_TRUE(stream.canUpload());
    stream.uploadIfPossible(greyImage(20, 10, 3), [&](const QImage& image) {
        ++conversions;
        return image;
    });
    EXPECT_EQ(conversions, 1);
    ASSERT_TRUE(connected.page->waitMessages(2));
    EXPECT_EQ(decoded(connected.page->messages[1]).cols, 20);
    EXPECT_EQ(stream.encoded, 2);
}

TEST(AbstractWebsocketServer, CameraFramesFasterThanThePageAreDroppedBeforeConversionAndWithoutAnError)
{
    // The camera's frames come as fast as they can, the stream thread sending between them: until
    // the page acknowledges, one frame is converted and sent, and dropping the others is no error.
    zv::test::LogCapture log;
    ConnectedStream connected(true);
    ASSERT_TRUE(connected.accepted);
    TestStream& stream = connected.stream;
    int conversions = 0;
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            stream.uploadIfPossible(greyImage(8, 8, i), [&](const QImage& image) {
                ++conversions;
                return image;
            });
            QCoreApplication::processEvents();
        }
    };
    frames(200);
    ASSERT_TRUE(connected.page->waitMessages(1));
    frames(50);
    EXPECT_EQ(conversions, 1);
    EXPECT_EQ(connected.page->messages.size(), 1u);
    EXPECT_FALSE(log.contains("doUpload shouldn't be called", spdlog::level::err));
}

TEST(AbstractWebsocketServer, WithoutAcknowledgementABurstArrivesInQueueingOrder)
{
    ConnectedStream connected(false);
    ASSERT_TRUE(connected.accepted);
    for (int width = 1; width <= 12; ++width)
        connected.stream.doUpload(greyImage(width, 3, width * 10));
    ASSERT_TRUE(connected.page->waitMessages(12));
    for (int i = 0; i < 12; ++i) {
        const cv::Mat image = decoded(connected.page->messages[i]);
        EXPECT_EQ(image.cols, i + 1);
        EXPECT_EQ(image.at<uchar>(0, 0), (i + 1) * 10);
    }
}

TEST(AbstractWebsocketServer, UploadingWithoutAPageIsRefusedWithAnError)
{
    zv::test::LogCapture log;
    TestStream stream(false);
    EXPECT_FALSE(stream.canUpload());
    stream.doUpload(greyImage(4, 4, 0));
    EXPECT_TRUE(log.contains("doUpload shouldn't be called if canUpload() is false", spdlog::level::err));
    EXPECT_EQ(stream.encoded, 0);

    ASSERT_GT(stream.startStreaming(), 0);
    EXPECT_FALSE(stream.canUpload()) << "listening, no page yet";
    EXPECT_FALSE(stream.isConnected());
}

TEST(AbstractWebsocketServer, ClosingThePageSocketStopsTheStream)
{
    ConnectedStream connected(true);
    ASSERT_TRUE(connected.accepted);
    QSignalSpy stopped(&connected.stream, &AbstractWebsocketServer::serverStopped);
    connected.page->socket.close();
    ASSERT_TRUE(serveUntil([&] { return stopped.count() == 1; }));
    EXPECT_FALSE(connected.stream.isConnected());
    EXPECT_FALSE(connected.stream.stopStreaming());
    EXPECT_GT(connected.stream.startStreaming(), 0) << "the page may start it again";
}

TEST(AbstractWebsocketServer, AMessageWaitingForItsTurnDoesNotHoldUpTheStop)
{
    // The stream thread's clock stays at the first send while the test thread's runs ahead: the
    // test may queue a second message that the stream thread holds back.
    const QThread* testThread = QThread::currentThread();
    std::atomic<std::chrono::steady_clock::duration::rep> streamTicks{0};
    const auto testClock = [&]() -> std::chrono::steady_clock::time_point {
        const auto base =
            std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(streamTicks.load()));
        return QThread::currentThread() == testThread ? base + 1s : base;
    };
    struct Case
    {
        const char* name;
        bool pageLeaves;
    };
    for (const Case& c : {Case{"the page leaves", true}, Case{"the page stays", false}}) {
        SCOPED_TRACE(c.name);
        streamTicks = std::chrono::steady_clock::now().time_since_epoch().count();
        TestStream stream(true);
        stream.setClock(testClock);
        QSignalSpy stopped(&stream, &AbstractWebsocketServer::serverStopped);
        const int port = stream.startStreaming();
        ASSERT_GT(port, 0);
        auto page = std::make_unique<StreamClient>(port, TOKEN);
        ASSERT_TRUE(page->waitConnected());
        ASSERT_TRUE(serveUntil([&] { return stream.isConnected(); }));
        stream.doUpload(greyImage(4, 4, 1));
        ASSERT_TRUE(page->waitMessages(1));
        stream.imageReceived();
        ASSERT_TRUE(stream.canUpload());
        stream.doUpload(greyImage(4, 4, 2));

        QElapsedTimer elapsed;
        elapsed.start();
        if (c.pageLeaves) {
            page.reset();
            ASSERT_TRUE(serveUntil([&] { return stopped.count() == 1; }, 1000));
        } else {
            EXPECT_TRUE(stream.stopStreaming());
        }
        EXPECT_LT(elapsed.elapsed(), 1000);
        EXPECT_EQ(stopped.count(), 1);

        // The held message does not reach the next page.
        const int next = stream.startStreaming();
        ASSERT_GT(next, 0);
        StreamClient later(next, TOKEN);
        ASSERT_TRUE(later.waitConnected());
        ASSERT_TRUE(serveUntil([&] { return stream.isConnected(); }));
        EXPECT_TRUE(stream.canUpload());
        stream.doUpload(greyImage(6, 4, 3));
        ASSERT_TRUE(later.waitMessages(1));
        EXPECT_EQ(decoded(later.messages[0]).cols, 6);
        EXPECT_EQ(later.messages.size(), 1u);
    }
}

TEST(AbstractWebsocketServer, StartAndStopAreLogged)
{
    zv::test::ScopedLogLevel level("Webpanel", spdlog::level::trace);
    zv::test::LogCapture log;
    TestStream stream(false);
    const int port = stream.startStreaming();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(log.contains(fmt::format("stream started at port {}", port), spdlog::level::trace));
    StreamClient page(port, TOKEN);
    ASSERT_TRUE(page.waitConnected());
    ASSERT_TRUE(serveUntil([&] { return stream.isConnected(); }));
    EXPECT_TRUE(
        serveUntil([&] { return log.contains(fmt::format("Established websocket connection at port {}.", port)); }));
    stream.stopStreaming();
    EXPECT_TRUE(log.contains("Stopping stream.", spdlog::level::debug));
}

TEST(AbstractWebsocketServer, AServerThatCannotListenAnswersMinusOne)
{
    // The process's descriptor table is filled but for one slot, which the stream thread's event
    // loop takes: the server's socket finds none left.
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour sanitizer opens a pipe to check a virtual call's object: with no
    // descriptor left it reports every such call as made on an invalid object.
    GTEST_SKIP() << "the sanitizer's own checks need descriptors this case takes away";
#elif defined(__SANITIZE_THREAD__)
    // The thread sanitizer's background thread opens and closes a file now and then to read the
    // process's memory use: one held while the table is filled leaves a second slot free after.
    GTEST_SKIP() << "the sanitizer's own thread takes and gives back descriptors meanwhile";
#endif
    if (!zv::test::inFreshProcess({{"QT_NO_GLIB", "1"}}))
        return;
    zv::test::LogCapture log;
    TestStream stream(false);
    QSignalSpy created(&stream, &AbstractWebsocketServer::serverCreated);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
    rlimit tight = previous;
    tight.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> filling;
    for (int fd = dup(0); fd >= 0; fd = dup(0))
        filling.push_back(fd);
    ASSERT_FALSE(filling.empty());
    close(filling.back());
    filling.pop_back();

    const int port = stream.startStreaming();
    for (int fd : filling)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &previous), 0);

    EXPECT_EQ(port, -1);
    EXPECT_TRUE(log.contains("Couldn't start websocket server", spdlog::level::err));
    EXPECT_EQ(created.count(), 0);
    EXPECT_FALSE(stream.stopStreaming());
    // The page may try again.
    EXPECT_GT(stream.startStreaming(), 0);
    EXPECT_TRUE(stream.stopStreaming());
}

} // namespace
