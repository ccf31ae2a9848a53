// The TCP text link with both ends in this process on real loopback sockets: connection retries,
// liveness bytes, the wire text, one client at a time on the server, the server's errors and the
// free-port search.

#include "TcpServerErrors.h"

#include <networking/TcpSarnikClient.h>
#include <networking/TcpSarnikServer.h>

#include <testsupport/LogCapture.h>
#include <testsupport/WaitUntil.h>

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace zv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int WAIT_MS = 10000;

/// Keeps every text the link hands over.
class RecordingServer : public TcpSarnikServer
{
public:
    explicit RecordingServer(std::uint16_t port) : TcpSarnikServer(port) {}

    QStringList texts;
    QString joined() const { return texts.join(QString()); }

private:
    void processCommand(const QString& text) override { texts.append(text); }
};

std::uint16_t freePort()
{
    const std::uint16_t port = TcpSarnikServer::findAvailableTcpPort();
    EXPECT_NE(port, 0);
    return port;
}

TEST(TcpLinkTest, TryConnectWaitsForAServerThatStartsLater)
{
    const std::uint16_t port = freePort();
    std::unique_ptr<RecordingServer> server;
    std::unique_ptr<QSignalSpy> accepted;
    QTimer::singleShot(300ms, [&] {
        server = std::make_unique<RecordingServer>(port);
        accepted = std::make_unique<QSignalSpy>(server.get(), &TcpSarnikServer::connection);
    });

    TcpSarnikClient client(port);
    QSignalSpy errors(&client, &TcpSarnikClient::connectionError);
    const auto start = Clock::now();
    ASSERT_TRUE(client.tryConnect(10s, 0ms));
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_GE(errors.count(), 1); // refused attempts before the server came up

    ASSERT_TRUE(server);
    ASSERT_TRUE(accepted->count() == 1 || accepted->wait(WAIT_MS));
}

TEST(TcpLinkTest, TimeOutZeroMakesExactlyOneAttempt)
{
    TcpSarnikClient client(freePort());
    QSignalSpy errors(&client, &TcpSarnikClient::connectionError);
    QSignalSpy connected(&client, &TcpSarnikClient::connected);
    EXPECT_FALSE(client.tryConnect(0s, 0ms));
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(connected.count(), 0);
}

TEST(TcpLinkTest, ExpiredTimeOutReturnsFalseAfterRetrying)
{
    TcpSarnikClient client(freePort());
    QSignalSpy errors(&client, &TcpSarnikClient::connectionError);
    const auto start = Clock::now();
    EXPECT_FALSE(client.tryConnect(350ms, 0ms));
    EXPECT_GE(Clock::now() - start, 350ms);
    EXPECT_GE(errors.count(), 2); // retried every 100 ms until the time-out
}

class TcpConnectedTest : public ::testing::Test
{
protected:
    TcpConnectedTest() : port(freePort()), server(port) {}

    /// A client connected to the server, with the server's side accepted.
    std::unique_ptr<TcpSarnikClient> connect(std::chrono::duration<double, std::milli> interval = 0ms)
    {
        QSignalSpy accepted(&server, &TcpSarnikServer::connection);
        auto client = std::make_unique<TcpSarnikClient>(port);
        EXPECT_TRUE(client->tryConnect(5s, interval));
        EXPECT_TRUE(accepted.count() == 1 || accepted.wait(WAIT_MS));
        return client;
    }

    bool waitForText(const QString& text)
    {
        return zv::test::waitUntil([&] { return server.joined() == text; }, std::chrono::milliseconds(WAIT_MS));
    }

    std::uint16_t port;
    RecordingServer server;
};

TEST_F(TcpConnectedTest, MessagesArriveAsTheirUtf8TextAloneAndIntervalZeroSendsNoLivenessByte)
{
    test::LogCapture log;
    auto client = connect(0ms);
    QSignalSpy commands(&server, &TcpSarnikServer::commandReceived);

    client->sendsMessage(QString::fromUtf8("MOVE 1 Grüße ✓"));
    client->flush();
    ASSERT_TRUE(waitForText(QString::fromUtf8("MOVE 1 Grüße ✓")));
    EXPECT_EQ(commands.count(), server.texts.size());

    // Nothing else comes on its own: no liveness byte, no terminator.
    EXPECT_FALSE(commands.wait(300));
    client->sendsMessage("A");
    client->sendsMessage("B");
    client->flush();
    ASSERT_TRUE(waitForText(QString::fromUtf8("MOVE 1 Grüße ✓AB")));

    // A peer that closes normally: the server says disconnected and logs nothing.
    QSignalSpy gone(&server, &TcpSarnikServer::disconnected);
    client->closeConnection();
    ASSERT_TRUE(gone.wait(WAIT_MS));
    EXPECT_TRUE(log.matching("error occurred").empty());
    EXPECT_TRUE(log.matching("refused").empty());
}

TEST_F(TcpConnectedTest, ACharacterSplitBetweenTwoReadsArrivesWhole)
{
    QSignalSpy accepted(&server, &TcpSarnikServer::connection);
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    ASSERT_TRUE(client.waitForConnected(WAIT_MS));
    ASSERT_TRUE(accepted.count() == 1 || accepted.wait(WAIT_MS));
    // "é" is C3 A9: its first byte alone, read by the server, then its second.
    client.write("caf\xC3");
    client.flush();
    ASSERT_TRUE(waitForText("caf")) << server.joined().toStdString();
    client.write("\xA9 \xE2\x9C");
    client.flush();
    ASSERT_TRUE(waitForText(QString::fromUtf8("café "))) << server.joined().toStdString();
    client.write("\x93");
    client.flush();
    EXPECT_TRUE(waitForText(QString::fromUtf8("café ✓"))) << server.joined().toStdString();
    EXPECT_FALSE(server.joined().contains(QChar::ReplacementCharacter));
}

TEST_F(TcpConnectedTest, PositiveIntervalSendsOneZeroPerInterval)
{
    constexpr auto interval = 60ms;
    const auto start = Clock::now();
    auto client = connect(interval);
    QSignalSpy commands(&server, &TcpSarnikServer::commandReceived);
    ASSERT_TRUE(commands.wait(WAIT_MS));
    // The first byte waits one interval (coarse timers may fire 5 % early).
    EXPECT_GE(Clock::now() - start, interval * 0.95);

    ASSERT_TRUE(zv::test::waitUntil([&] { return server.joined().size() >= 4; }, std::chrono::milliseconds(WAIT_MS)));
    const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start);
    const QString text = server.joined();
    EXPECT_EQ(text, QString(text.size(), QChar('0')));
    // Never more than one byte per interval.
    EXPECT_LE(text.size(), elapsed / (interval * 0.95) + 1);

    // The bytes are ordinary text of the stream, joined to the messages.
    client->sendsMessage("X");
    client->flush();
    ASSERT_TRUE(zv::test::waitUntil([&] { return server.joined().contains('X'); }, std::chrono::milliseconds(WAIT_MS)));
    EXPECT_EQ(server.joined().count('X'), 1);
}

TEST_F(TcpConnectedTest, DestroyingAClientFlushesWhatWasWritten)
{
    auto client = connect();
    client->sendsMessage("last words");
    client.reset();
    EXPECT_TRUE(waitForText("last words"));
}

TEST_F(TcpConnectedTest, SendingWhileNotConnectedWritesNothing)
{
    TcpSarnikClient idle(port);
    EXPECT_FALSE(idle.sendsMessage("lost"));
    idle.flush();
    EXPECT_FALSE(idle.waitForWritten(0ms));
    auto client = connect();
    EXPECT_TRUE(client->sendsMessage("kept"));
    client->flush();
    EXPECT_TRUE(client->waitForWritten(5000ms));
    ASSERT_TRUE(waitForText("kept"));

    // A closed link takes nothing more and says so.
    client->closeConnection();
    EXPECT_FALSE(client->sendsMessage("after"));
    EXPECT_FALSE(client->waitForWritten(0ms));
}

TEST_F(TcpConnectedTest, TryConnectOnAConnectedClientAnswersAtOnce)
{
    auto client = connect();
    QSignalSpy accepted(&server, &TcpSarnikServer::connection);
    EXPECT_TRUE(client->tryConnect(0s, 0ms));
    client->sendsMessage("same link");
    client->flush();
    ASSERT_TRUE(waitForText("same link"));
    EXPECT_EQ(accepted.count(), 0);
}

TEST_F(TcpConnectedTest, ASecondClientSupersedesTheFirstWhichIsClosed)
{
    test::LogCapture log;
    auto first = connect();
    QSignalSpy firstGone(first.get(), &TcpSarnikClient::disconnected);
    QSignalSpy serverGone(&server, &TcpSarnikServer::disconnected);

    auto second = connect();
    ASSERT_TRUE(firstGone.count() == 1 || firstGone.wait(WAIT_MS));

    // The superseded client's own close and late writes touch nothing of the live connection.
    first->sendsMessage("stale");
    first->flush();
    first->closeConnection();
    first.reset();

    second->sendsMessage("live");
    second->flush();
    ASSERT_TRUE(waitForText("live"));
    EXPECT_EQ(serverGone.count(), 0);

    second->sendsMessage(" again");
    second->flush();
    ASSERT_TRUE(waitForText("live again"));

    // Only the live connection's close is the server's disconnection.
    second->closeConnection();
    ASSERT_TRUE(serverGone.wait(WAIT_MS));
    EXPECT_EQ(serverGone.count(), 1);
    EXPECT_TRUE(log.matching("error occurred").empty());

    // The server takes the next client as before.
    auto third = connect();
    third->sendsMessage("!");
    third->flush();
    EXPECT_TRUE(waitForText("live again!"));
}

TEST(TcpLinkTest, ServerErrorTextsOfTheConnection)
{
    using networking::tcpServerErrorText;
    EXPECT_EQ(tcpServerErrorText(QAbstractSocket::RemoteHostClosedError, "closed"), std::nullopt);
    EXPECT_EQ(tcpServerErrorText(QAbstractSocket::HostNotFoundError, "x"),
              "The host was not found. Please check the host name and port settings.");
    EXPECT_EQ(tcpServerErrorText(QAbstractSocket::ConnectionRefusedError, "x"),
              "The connection was refused by the peer. Make sure the fortune server is running, and check that the "
              "host name and port settings are correct.");
    EXPECT_EQ(tcpServerErrorText(QAbstractSocket::SocketTimeoutError, "Socket operation timed out"),
              "The following error occurred: Socket operation timed out");
}

TEST(TcpLinkTest, ATakenPortCannotStartTheServerAndNothingIsLogged)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::LocalHost), 0));
    test::LogCapture log;
    try {
        RecordingServer server(holder.serverPort());
        FAIL() << "a taken port was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to start the server: The bound address is already in use");
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(TcpLinkTest, AFreePortCanBeListenedOn)
{
    const std::uint16_t port = TcpSarnikServer::findAvailableTcpPort();
    ASSERT_NE(port, 0);
    test::LogCapture log;
    RecordingServer server(port);
    EXPECT_TRUE(log.contains("Started TCP server at port " + std::to_string(port), spdlog::level::info));
    QTcpServer other;
    EXPECT_TRUE(other.listen(QHostAddress::Any, TcpSarnikServer::findAvailableTcpPort()));
}

} // namespace
} // namespace zv
