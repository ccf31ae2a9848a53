#pragma once

// A page socket of the test's own on an image stream: a binary QWebSocket on the test thread that
// keeps every message it receives, and the event-serving wait the stream tests use.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketProtocol>

#include <functional>
#include <vector>

namespace zv::webpanel::test {

/// Serves this thread's events until condition holds; false at the deadline.
inline bool serveUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class StreamClient
{
public:
    /// Opens ws://127.0.0.1:<port>/ with "?token=<token>" unless token is null.
    StreamClient(int port, const QString& token)
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &socket,
                         [this](const QByteArray& message) { messages.push_back(message); });
        QObject::connect(&socket, &QWebSocket::connected, &socket, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] {
            closed = true;
            closeCode = socket.closeCode();
        });
        QString url = QStringLiteral("ws://127.0.0.1:%1/").arg(port);
        if (!token.isNull())
            url += QStringLiteral("?token=") + token;
        socket.open(QUrl(url));
    }

    bool waitConnected()
    {
        return serveUntil([this] { return connected || closed; }) && connected;
    }
    bool waitMessages(std::size_t count)
    {
        return serveUntil([this, count] { return messages.size() >= count; });
    }
    bool waitClosed()
    {
        return serveUntil([this] { return closed; });
    }

    QWebSocket socket;
    std::vector<QByteArray> messages;
    bool connected = false;
    bool closed = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
};

} // namespace zv::webpanel::test
