/*
 * Runs a WebChannelHelper on a loopback port and checks it from the client's side: token check,
 * connection cap, JSON framing, clean-up of sockets and logging. The tests that need a working
 * server build a Channel, which registers two objects and reads the port and token back out of the
 * helper's injected script, as a page would get them. Clients are a NodePeer, driven by text
 * commands and answering in text lines, or bare QTcpSockets. What the server does after a client
 * acts is awaited with serveUntil, since a client can see its connection open or close before the
 * helper's count changes.
 */
#include "ChannelTester.h"
#include "NodePeer.h"

#include <webpanel/WebChannelHelper.h>

#include <zvtools/Exception.h>

#include <testsupport/LogCapture.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineScript>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

// Qt's table of hooks for tools that follow objects: entry 0 is the table's version, entry 3 is
// called at the end of every QObject's construction, entry 4 at the start of its destruction.
extern Q_DECL_IMPORT quintptr qtHookData[];

namespace zv::webpanel {
namespace {

using test::NodePeer;
using test::PEER_TIMEOUT_MS;
using test::serveUntil;

/// Qt's warnings while it lives.
class QtWarnings
{
public:
    // The object is published before the handler is installed, so the first message already finds
    // it, and the destructor undoes the two steps in reverse. There is one s_current and it ends
    // as null, so two of these must not overlap.
    QtWarnings()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&QtWarnings::handle);
    }
    ~QtWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    // Qt may call this on any thread, hence the lock. Nothing is passed on to m_previous, so
    // messages of every type stay out of the usual output while the object lives; only warnings
    // are kept.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg && s_current) {
            QMutexLocker lock(&s_current->m_mutex);
            s_current->m_lines.push_back(message);
        }
    }

    static inline QtWarnings* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

/// The QWebSocket objects alive among those made on this thread while it lives: the server's
/// sockets have no parent to find them by.
class LiveWebSockets
{
public:
    // The earlier hooks are saved before the table changes, because added() and removed() can run
    // as soon as their entries are written and they call the saved ones.
    LiveWebSockets()
    {
        EXPECT_GE(qtHookData[0], 1u) << "the hook table's version";
        s_current = this;
        m_previousAdd = qtHookData[ADD];
        m_previousRemove = qtHookData[REMOVE];
        qtHookData[ADD] = reinterpret_cast<quintptr>(&added);
        qtHookData[REMOVE] = reinterpret_cast<quintptr>(&removed);
    }
    ~LiveWebSockets()
    {
        qtHookData[ADD] = m_previousAdd;
        qtHookData[REMOVE] = m_previousRemove;
        s_current = nullptr;
    }
    LiveWebSockets(const LiveWebSockets&) = delete;
    LiveWebSockets& operator=(const LiveWebSockets&) = delete;

    /// Called on the thread that made it, between events: every object listed is whole.
    int count() const
    {
        QMutexLocker lock(&m_mutex);
        return int(std::count_if(m_live.begin(), m_live.end(),
                                 [](QObject* object) { return qobject_cast<QWebSocket*>(object) != nullptr; }));
    }

private:
    static constexpr int ADD = 3;
    static constexpr int REMOVE = 4;
    using Hook = void (*)(QObject*);

    static void added(QObject* object)
    {
        if (LiveWebSockets* self = s_current) {
            // Objects of other threads are left out, as one of them could be half built or half
            // destroyed while count() casts it.
            if (std::this_thread::get_id() == self->m_thread) {
                QMutexLocker lock(&self->m_mutex);
                self->m_live.insert(object);
            }
            // An earlier hook still gets each object, whatever its thread, so another tool using
            // the table keeps working.
            if (self->m_previousAdd)
                reinterpret_cast<Hook>(self->m_previousAdd)(object);
        }
    }
    // Not limited to the thread, unlike added(): a listed object may be destroyed elsewhere and
    // its pointer must not stay behind for count() to cast. Erasing an object that was not listed
    // does nothing.
    static void removed(QObject* object)
    {
        if (LiveWebSockets* self = s_current) {
            {
                QMutexLocker lock(&self->m_mutex);
                self->m_live.erase(object);
            }
            if (self->m_previousRemove)
                reinterpret_cast<Hook>(self->m_previousRemove)(object);
        }
    }

    // Read by the hooks on every thread.
    static inline std::atomic<LiveWebSockets*> s_current = nullptr;
    const std::thread::id m_thread = std::this_thread::get_id();
    quintptr m_previousAdd = 0;
    quintptr m_previousRemove = 0;
    mutable QMutex m_mutex;
    std::unordered_set<QObject*> m_live;
};

// The registered objects are declared before the helper, so they are destroyed after it and stay
// valid for as long as it can reach them.
struct Channel
{
    Channel()
    {
        helper = WebChannelHelper::create(0);
        helper->registerObject(QStringLiteral("tester"), &tester);
        helper->registerObject(QStringLiteral("system"), &other);
    }

    // Gives 0 when the script holds no such address, since the capture is then empty; the first
    // test asserts that the port is above 0.
    int port() const
    {
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("ws://localhost:(\\d+)")).match(helper->script().sourceCode());
        return match.captured(1).toInt();
    }
    // Accepts lowercase hex digits only and gives an empty string when nothing matches.
    QString token() const
    {
        return QRegularExpression(QStringLiteral("window.zv_channel_token = '([0-9a-f]+)';"))
            .match(helper->script().sourceCode())
            .captured(1);
    }
    // The query is put in as it stands, question mark included: url("") ends in the bare slash,
    // with no query at all.
    QString url(const QString& query) const { return QStringLiteral("ws://127.0.0.1:%1/%2").arg(port()).arg(query); }
    QString goodUrl() const { return url(QStringLiteral("?token=") + token()); }

    test::ChannelTester tester;
    QObject other;
    std::unique_ptr<WebChannelHelper> helper;
};

TEST(WebChannel, ListensOnTheChosenPortAndInjectsItWithTheToken)
{
    // Capturing starts before the channel exists, because the listening line is written while the
    // helper is being created.
    zv::test::LogCapture log;
    const Channel channel;
    const int port = channel.port();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(log.contains("Backend server listening on port " + std::to_string(port) + "\r\n"));
    EXPECT_TRUE(log.contains("WebChannelHelper.cpp:") || log.contains("WebChannelHelper:"));

    const QWebEngineScript& script = channel.helper->script();
    EXPECT_EQ(script.name(), "InjectWebChannel");
    EXPECT_EQ(script.injectionPoint(), QWebEngineScript::DocumentCreation);
    EXPECT_EQ(script.worldId(), quint32(QWebEngineScript::MainWorld));
    const QStringList scriptLines = script.sourceCode().split('\n');
    // Two parts mean exactly one line break: the URL line, then the token line without a break at
    // its end.
    ASSERT_EQ(scriptLines.size(), 2);
    EXPECT_EQ(scriptLines[0], QStringLiteral("window.zv_channel_url = 'ws://localhost:%1';").arg(port));
    EXPECT_EQ(channel.token().size(), 64);
    EXPECT_FALSE(log.contains(channel.token().toStdString())) << "the token is never logged";

    const auto other = WebChannelHelper::create(0);
    // Cut at the single quotes, the script's field 1 is the URL, field 2 the text between the two
    // values and field 3 the token.
    EXPECT_NE(other->script().sourceCode().section('\'', 3, 3), channel.token()) << "a token per run";
}

TEST(WebChannel, QtClientListsObjectsAndCallsSlotsWithTheToken)
{
    zv::test::LogCapture log;
    const Channel channel;
    NodePeer peer({QStringLiteral("call"), channel.goodUrl()});
    // The names are expected in alphabetical order, although "tester" is registered first.
    EXPECT_EQ(peer.next("OBJECTS"), QStringLiteral("OBJECTS [\"system\",\"tester\"]"));
    EXPECT_EQ(peer.next("RESULT"), QStringLiteral("RESULT add 5"));
    // A slot that throws answers its neutral value; the connection goes on serving.
    EXPECT_EQ(peer.next("RESULT"), QStringLiteral("RESULT failing -1"));
    EXPECT_EQ(peer.next("RESULT"), QStringLiteral("RESULT add 9"));
    EXPECT_TRUE(peer.next("CLOSED").has_value());
    EXPECT_TRUE(peer.finished());
    EXPECT_TRUE(log.contains("failing failed: the tester always fails", spdlog::level::err));
    EXPECT_TRUE(log.contains("[Webpanel", spdlog::level::err));
}

TEST(WebChannel, ConnectionWithoutTheRightTokenIsClosedWithPolicyViolation)
{
    zv::test::LogCapture log;
    const Channel channel;
    // Changes the first digit only: a leading 'a' becomes 'b', anything else becomes 'a'. The
    // result always differs from the token but keeps its length and stays hex, so neither a length
    // nor a format check alone could refuse it.
    const QString wrong = QString(channel.token()).replace(0, 1, channel.token()[0] == 'a' ? "b" : "a");
    // In order: no query, an empty token, one wrong digit, the right token with a digit too many,
    // and the right token under another parameter name. The fourth fails if only a prefix is
    // compared, the fifth if the name is ignored.
    const QString urls[] = {channel.url(""), channel.url("?token="), channel.url("?token=" + wrong),
                            channel.url("?token=" + channel.token() + "0"), channel.url("?other=" + channel.token())};
    NodePeer peer({QStringLiteral("raw")});
    for (int i = 0; i < int(std::size(urls)); ++i) {
        SCOPED_TRACE(urls[i].toStdString());
        peer.send(QStringLiteral("open %1 %2").arg(i).arg(urls[i]));
        // 1008 is the WebSocket close code for a policy violation. It travels in a close frame, so
        // the handshake itself succeeds and the refusal comes after it.
        EXPECT_EQ(peer.next(QStringLiteral("CLOSED %1").arg(i)), QStringLiteral("CLOSED %1 1008").arg(i));
    }
    for (const QString& line : peer.lines())
        EXPECT_FALSE(line.startsWith("FRAME")) << line.toStdString();
    EXPECT_EQ(log.matching("connection refused: missing or wrong token").size(), std::size(urls));
    EXPECT_TRUE(log.contains("connection refused", spdlog::level::warn));
    // Two of the URLs carry the whole right token, so logging a refused request's address would
    // fail here.
    EXPECT_FALSE(log.contains(channel.token().toStdString()));
    EXPECT_EQ(channel.helper->connectionCount(), 0);
    peer.send("exit");
    EXPECT_TRUE(peer.finished());
}

// Unpacks a peer line in two steps. For the line FRAME 0 "{\"id\":1}" and the prefix FRAME 0,
// mid(8) leaves the quoted string; brackets make it an array, as a JSON document is parsed from an
// array or object, and element 0 is the frame's text. That text must equal its own compact
// rewrite, which also fixes the key order to the one Qt writes. A frame that is no object fails
// the check and yields an empty object.
QJsonObject frameObject(const QString& line, const QString& prefix)
{
    // FRAME <i> <the frame as a JSON string>
    const QJsonDocument quoted = QJsonDocument::fromJson(("[" + line.mid(prefix.size() + 1) + "]").toUtf8());
    const QString text = quoted.array().at(0).toString();
    EXPECT_FALSE(text.contains('\n')) << text.toStdString();
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    EXPECT_TRUE(document.isObject()) << text.toStdString();
    EXPECT_EQ(document.toJson(QJsonDocument::Compact), text.toUtf8()) << "compact JSON";
    return document.object();
}

TEST(WebChannel, FramesThatAreNotObjectsAreDroppedWithAWarning)
{
    const Channel channel;
    NodePeer peer({QStringLiteral("raw")});
    peer.send("open 0 " + channel.goodUrl());
    ASSERT_TRUE(peer.next("OPEN 0"));
    ASSERT_TRUE(serveUntil([&] { return channel.helper->connectionCount() == 1; }));

    const QtWarnings warnings;
    // Valid JSON, but an array, so it passes the parser and is dropped by the check for an object;
    // the next frame is cut off and fails in the parser itself.
    peer.send("send 0 [1,2]");
    ASSERT_TRUE(serveUntil([&] { return !warnings.lines().isEmpty(); }));
    EXPECT_EQ(warnings.lines(), QStringList{"Received JSON message that is not an object: [1,2]"});

    peer.send(R"(send 0 {"type":6,"id":)");
    ASSERT_TRUE(serveUntil([&] { return warnings.lines().size() == 2; }));
    EXPECT_TRUE(
        warnings.lines()[1].startsWith(R"(Failed to parse text message as JSON object: {"type":6,"id": Error is: )"))
        << warnings.lines()[1].toStdString();
    // The expected ending is taken from the same parser on the same text, so the test does not
    // depend on Qt's wording of the error.
    QJsonParseError error;
    QJsonDocument::fromJson(R"({"type":6,"id":)", &error);
    EXPECT_TRUE(warnings.lines()[1].endsWith(error.errorString()));

    // The connection stays open: the object list still comes, as one compact line.
    peer.send(R"(send 0 {"type":3,"id":1})");
    const auto reply = peer.next("FRAME 0");
    ASSERT_TRUE(reply);
    const QJsonObject init = frameObject(*reply, "FRAME 0");
    EXPECT_EQ(init["type"].toInt(), 10);
    EXPECT_EQ(init["id"].toInt(), 1);
    EXPECT_TRUE(init["data"].toObject().contains("tester"));
    // Replies on one connection arrive in order, so an answer to either dropped frame would
    // already be among the lines by now.
    for (const QString& line : peer.lines())
        EXPECT_FALSE(line.startsWith("FRAME") && line != *reply) << "nothing answers the dropped frames";
    EXPECT_EQ(warnings.lines().size(), 2);
    peer.send("exit");
    EXPECT_TRUE(peer.finished());
}

TEST(WebChannel, ReloadConnectsTwiceAndTheFirstTransportGoesWithItsSocket)
{
    const Channel channel;
    NodePeer peer({QStringLiteral("raw")});
    for (int i : {0, 1}) {
        peer.send(QStringLiteral("open %1 %2").arg(i).arg(channel.goodUrl()));
        ASSERT_TRUE(peer.next(QStringLiteral("OPEN %1").arg(i)));
    }
    ASSERT_TRUE(serveUntil([&] { return channel.helper->connectionCount() == 2; }));
    for (int i : {0, 1}) {
        // The ids 10 and 11 differ per connection, so a reply sent to the wrong socket would show.
        peer.send(QStringLiteral(R"(send %1 {"type":3,"id":%2})").arg(i).arg(10 + i));
        const auto reply = peer.next(QStringLiteral("FRAME %1").arg(i));
        ASSERT_TRUE(reply);
        EXPECT_EQ(frameObject(*reply, QStringLiteral("FRAME %1").arg(i))["id"].toInt(), 10 + i);
    }
    peer.send("close 0");
    ASSERT_TRUE(peer.next("CLOSED 0"));
    EXPECT_TRUE(serveUntil([&] { return channel.helper->connectionCount() == 1; }));

    // The second connection still works.
    peer.send(R"(send 1 {"type":6,"object":"tester","method":"add","args":[20,22],"id":12})");
    const auto reply = peer.next("FRAME 1");
    ASSERT_TRUE(reply);
    const QJsonObject response = frameObject(*reply, "FRAME 1");
    EXPECT_EQ(response["id"].toInt(), 12);
    EXPECT_EQ(response["data"].toInt(), 42);
    peer.send("exit");
    EXPECT_TRUE(peer.finished());
    EXPECT_TRUE(serveUntil([&] { return channel.helper->connectionCount() == 0; }));
}

TEST(WebChannel, ConnectionsBeyondTheCapAreClosed)
{
    zv::test::LogCapture log;
    const Channel channel;
    NodePeer peer({QStringLiteral("raw")});
    for (int i = 0; i < WebChannelHelper::MAX_CONNECTIONS; ++i) {
        peer.send(QStringLiteral("open %1 %2").arg(i).arg(channel.goodUrl()));
        ASSERT_TRUE(peer.next(QStringLiteral("OPEN %1").arg(i)));
    }
    // The server must have counted them all before the extra one comes, or that one might still
    // find a place.
    ASSERT_TRUE(serveUntil([&] { return channel.helper->connectionCount() == WebChannelHelper::MAX_CONNECTIONS; }));
    // Peer numbers 0 to MAX_CONNECTIONS - 1 are taken, so the cap itself is the next unused
    // number. The token is right here, which leaves the cap as the reason for the refusal.
    const int extra = WebChannelHelper::MAX_CONNECTIONS;
    peer.send(QStringLiteral("open %1 %2").arg(extra).arg(channel.goodUrl()));
    EXPECT_EQ(peer.next(QStringLiteral("CLOSED %1").arg(extra)), QStringLiteral("CLOSED %1 1008").arg(extra));
    EXPECT_TRUE(log.contains("connections are open", spdlog::level::warn));

    // Once one closes, a new connection is served again.
    peer.send("close 0");
    ASSERT_TRUE(peer.next("CLOSED 0"));
    // The place is free only once the server has noticed the close; opening earlier could run into
    // the cap again.
    ASSERT_TRUE(serveUntil([&] { return channel.helper->connectionCount() == WebChannelHelper::MAX_CONNECTIONS - 1; }));
    peer.send(QStringLiteral("open 100 %1").arg(channel.goodUrl()));
    ASSERT_TRUE(peer.next("OPEN 100"));
    // An open connection proves little, since a refused one gets through the handshake too. Only
    // an answered request shows that it is served.
    peer.send(R"(send 100 {"type":3,"id":1})");
    EXPECT_TRUE(peer.next("FRAME 100"));
    peer.send("exit");
    EXPECT_TRUE(peer.finished());
}

/// Clients whose bytes behind the handshake end the connection before the server hands the socket
/// out (a frame with the reserved bits set, a close frame, the end of the stream): with or without
/// the token, each socket is deleted and none keeps a place, so the page's next connection is
/// served.
TEST(WebChannel, SocketsClosedBeforeTheyAreHandedOutAreDeletedAndKeepNoPlace)
{
    const Channel channel;
    // Made after the channel, so the helper's own objects are not listed, and destroyed before it,
    // so the hooks are gone when the helper is torn down.
    const LiveWebSockets sockets;
    const auto handshake = [&](bool token) {
        return QStringLiteral("GET /%1 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            .arg(token ? QStringLiteral("?token=") + channel.token() : QString())
            .arg(channel.port())
            .toLatin1();
    };
    // Masked, as from a client, with nothing in them: a text frame with the three reserved bits
    // set, and a close frame.
    const QByteArray reservedBits = QByteArray::fromHex("f18001020304");
    const QByteArray closeFrame = QByteArray::fromHex("888001020304");
    struct ClosingCase
    {
        const char* name;
        bool token;
        QByteArray behind;
        bool endOfStream;
    };
    const std::vector<ClosingCase> cases = {
        {"refused, reserved bits", false, reservedBits, false}, {"refused, close frame", false, closeFrame, false},
        {"token, reserved bits", true, reservedBits, false},    {"token, close frame", true, closeFrame, false},
        {"token, end of the stream", true, QByteArray(), true},
    };
    // More clients than places: if each dead socket kept its place, a single case would fill the
    // cap and the connection at the end would be refused.
    const int clients = WebChannelHelper::MAX_CONNECTIONS + 8;
    for (const ClosingCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        for (int i = 0; i < clients; ++i) {
            auto peer = std::make_unique<QTcpSocket>();
            peer->connectToHost(QHostAddress::LocalHost, quint16(channel.port()));
            // This wait runs no event loop. The system completes the connection from the listening
            // queue, and the server takes the clients up later, inside serveUntil.
            ASSERT_TRUE(peer->waitForConnected(PEER_TIMEOUT_MS)) << i;
            // One write for both parts, so that the extra bytes can reach the server together with
            // the handshake.
            peer->write(handshake(c.token) + c.behind);
            // Qt sends what is still waiting to be written before it closes, so the handshake goes
            // out ahead of the end of the stream.
            if (c.endOfStream)
                peer->disconnectFromHost();
            peers.push_back(std::move(peer));
        }
        EXPECT_TRUE(serveUntil([&] {
            return std::all_of(peers.begin(), peers.end(), [](const std::unique_ptr<QTcpSocket>& peer) {
                return peer->state() == QAbstractSocket::UnconnectedState;
            });
        })) << "the server ends every connection";
        // Polled, because a socket may be deleted in a later event than the one that ends its
        // connection. The test's own QTcpSockets are not QWebSockets and do not count.
        EXPECT_TRUE(serveUntil([&] { return sockets.count() == 0; })) << sockets.count() << " sockets left";
        EXPECT_EQ(channel.helper->connectionCount(), 0);
    }

    // The page's own connection after them all.
    NodePeer peer({QStringLiteral("raw")});
    peer.send("open 0 " + channel.goodUrl());
    // A missing line becomes an empty string, so a failure prints both values.
    ASSERT_EQ(peer.next(QStringLiteral("OPEN 0")).value_or(QString()), QStringLiteral("OPEN 0"));
    peer.send(R"(send 0 {"type":3,"id":1})");
    const auto reply = peer.next("FRAME 0");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(frameObject(*reply, "FRAME 0")["data"].toObject().contains("tester"));
    EXPECT_EQ(channel.helper->connectionCount(), 1);
    peer.send("exit");
    EXPECT_TRUE(peer.finished());
    EXPECT_TRUE(serveUntil([&] { return sockets.count() == 0; }));
}

TEST(WebChannel, PortInUseThrows)
{
    // Keeps its port, picked by the system, until the test ends, so create() is asked for one that
    // is surely taken.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    zv::test::LogCapture log;
    try {
        WebChannelHelper::create(occupant.serverPort());
        // Reached only when create() returns normally. The failure has to show twice, as the
        // exception's text and as an error in the log.
        ADD_FAILURE() << "no exception";
    } catch (const zv::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Couldn't start websocket server");
    }
    EXPECT_TRUE(log.contains("Couldn't start websocket server", spdlog::level::err));
}

} // namespace
} // namespace zv::webpanel
