#include "webpanel/streams/AbstractWebsocketServer.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/WebChannelHelper.h"

#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>
#include <storage/utils/ImageConversions.h>

#include <QCoreApplication>
#include <QFuture>
#include <QHostAddress>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketProtocol>
#include <QWebSocketServer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace zv::webpanel::streams {

namespace {

/// How long a page may take to complete its WebSocket handshake.
constexpr int HANDSHAKE_TIMEOUT_MS = 5000;
/// How long the sending waits at most for an acknowledgement before it looks again at the socket
/// (whose disconnection it learns only from the stream thread's events).
constexpr std::chrono::milliseconds SEND_WAIT_SLICE{10};
/// The page sends nothing on this socket: a larger frame is not from the page.
constexpr qint64 MAX_INCOMING_SIZE = 1024;

} // namespace

/// The stream thread, its server, the page socket and the queue of encoded messages.
class AbstractWebsocketServer::Pimpl : public QThread
{
public:
    Pimpl(AbstractWebsocketServer& owner, bool waitForAcknowledge, QString accessToken)
        : m_owner(owner), m_waitForAcknowledge(waitForAcknowledge), m_accessToken(std::move(accessToken))
    {
    }

    ~Pimpl() override { join(); }

    /// Waits for the stream thread to end. Its last act is under the queue lock: taking the lock
    /// afterwards shows ThreadSanitizer, which does not see inside Qt's wait, that it is done.
    void join()
    {
        wait();
        std::lock_guard lock(m_queueMutex);
    }

    void run() override;
    void drainQueue();
    void onNewConnection(QWebSocketServer& server);
    /// Wakes the sending wait and the stream thread's event loop.
    void wakeUp()
    {
        {
            std::lock_guard lock(m_queueMutex);
            m_wakeUp.notify_all();
        }
        exit();
    }

    std::chrono::steady_clock::time_point now() const { return m_clock ? m_clock() : std::chrono::steady_clock::now(); }
    /// canUpload without the queued message: whether the stream thread may send the next one.
    bool maySend() const;

    AbstractWebsocketServer& m_owner;
    const bool m_waitForAcknowledge;
    const QString m_accessToken;
    Clock m_clock;

    // Stream thread only.
    QWebSocket* m_client = nullptr;

    // Written by one thread, read by the other.
    std::atomic<bool> m_streaming{false};
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_clientConnected{false};
    std::atomic<bool> m_uploading{false};
    // Acknowledged streams: a message is queued and not yet sent; it counts as the one in flight.
    std::atomic<bool> m_queued{false};
    std::atomic<bool> m_sentOnce{false};
    std::atomic<std::chrono::steady_clock::duration::rep> m_lastSend{0};
    std::atomic<int> m_port{-1};
    // Counts the streams started, so that a stop asked for by an old stream's socket does not end
    // a newer stream.
    std::atomic<unsigned> m_generation{0};
    // The stream whose page socket was lost last.
    std::atomic<unsigned> m_lostGeneration{0};

    // Owner's thread only.
    bool m_starting = false;

    std::deque<QByteArray> m_queue;
    std::mutex m_queueMutex;
    std::condition_variable m_wakeUp;
};

void AbstractWebsocketServer::Pimpl::run()
{
    QWebSocketServer server(QStringLiteral("WebSocket Streaming Server"), QWebSocketServer::NonSecureMode);
    server.setHandshakeTimeout(HANDSHAKE_TIMEOUT_MS);
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this, &server] { onNewConnection(server); });
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        webpanelLog()->error("{}:{} Couldn't start websocket server", ZV_HERE);
        std::lock_guard lock(m_queueMutex);
        return;
    }
    m_port = server.serverPort();
    m_streaming = true;
    m_listening = true;
    emit m_owner.serverCreated(m_port);

    while (m_streaming) {
        bool idle = false;
        {
            std::lock_guard lock(m_queueMutex);
            // Messages for a page that left are of no use to the next one.
            if (!m_clientConnected) {
                m_queue.clear();
                m_queued = false;
            }
            idle = m_queue.empty();
        }
        // The event loop serves the server and the socket until doUpload or a stop quits it.
        if (idle)
            exec();
        if (!m_streaming)
            break;
        drainQueue();
    }

    m_listening = false;
    m_clientConnected = false;
    delete m_client;
    m_client = nullptr;
    server.close();
    std::lock_guard lock(m_queueMutex);
    m_queue.clear();
    m_queued = false;
}

void AbstractWebsocketServer::Pimpl::drainQueue()
{
    std::unique_lock lock(m_queueMutex);
    while (!m_queue.empty() && m_streaming && m_clientConnected) {
        if (maySend()) {
            const QByteArray message = std::move(m_queue.front());
            m_queue.pop_front();
            if (message.isNull()) {
                m_queued = !m_queue.empty();
                continue;
            }
            // In flight from here on: uploading before the queue says it is empty.
            m_uploading = true;
            m_queued = !m_queue.empty();
            m_lastSend = now().time_since_epoch().count();
            m_sentOnce = true;
            m_client->sendBinaryMessage(message);
            continue;
        }
        // Not acknowledged yet, or too soon: wait for imageReceived or a stop, and let the
        // socket's events in between so that a page that went away ends the wait.
        m_wakeUp.wait_for(lock, SEND_WAIT_SLICE);
        lock.unlock();
        QCoreApplication::processEvents();
        lock.lock();
    }
}

void AbstractWebsocketServer::Pimpl::onNewConnection(QWebSocketServer& server)
{
    while (QWebSocket* socket = server.nextPendingConnection()) {
        if (!WebChannelHelper::carriesToken(socket->requestUrl(), m_accessToken)) {
            webpanelLog()->warn("{}:{} Image stream connection refused: missing or wrong token", ZV_HERE);
            socket->setParent(&server);
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Invalid token"));
            continue;
        }
        if (m_clientConnected) {
            webpanelLog()->error("{}:{} Streaming server can only accept one connection at a time", ZV_HERE);
            socket->setParent(&server);
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("One connection at a time"));
            continue;
        }
        delete m_client;
        m_client = socket;
        socket->setMaxAllowedIncomingMessageSize(MAX_INCOMING_SIZE);
        socket->setMaxAllowedIncomingFrameSize(MAX_INCOMING_SIZE);
        m_clientConnected = true;
        webpanelLog()->debug("{}:{} Established websocket connection at port {}.", ZV_HERE, socket->localPort());

        // Losing the page ends the stream, in the owner's thread. What the call needs travels in
        // atomics, not inside Qt's queued call, which ThreadSanitizer does not see.
        const unsigned generation = m_generation;
        auto lost = [this, generation] {
            m_clientConnected = false;
            {
                std::lock_guard lock(m_queueMutex);
                m_wakeUp.notify_all();
            }
            m_lostGeneration = generation;
            QMetaObject::invokeMethod(&m_owner, "onClientLost", Qt::QueuedConnection);
        };
        QObject::connect(socket, &QWebSocket::disconnected, socket, lost);
        QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket, lost);
    }
}

AbstractWebsocketServer::AbstractWebsocketServer(bool waitForAcknowledge, QString accessToken, QObject* parent)
    : QObject(parent), m_pimpl(std::make_unique<Pimpl>(*this, waitForAcknowledge, std::move(accessToken)))
{
}

AbstractWebsocketServer::~AbstractWebsocketServer()
{
    stopStreaming();
    m_pimpl->join();
}

void AbstractWebsocketServer::setClock(Clock clock)
{
    m_pimpl->m_clock = std::move(clock);
}

bool AbstractWebsocketServer::isConnected() const
{
    return m_pimpl->m_listening && m_pimpl->m_clientConnected;
}

bool AbstractWebsocketServer::Pimpl::maySend() const
{
    if (!m_owner.isConnected())
        return false;
    if (!m_waitForAcknowledge)
        return true;
    if (m_uploading)
        return false;
    if (!m_sentOnce)
        return true;
    const auto lastSend = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_lastSend));
    return now() - lastSend > MIN_SEND_INTERVAL;
}

bool AbstractWebsocketServer::canUpload() const
{
    // A message still waiting for the stream thread is in flight already: a second one would be
    // converted for nothing, and found too many once the first is sent.
    return m_pimpl->maySend() && !(m_pimpl->m_waitForAcknowledge && m_pimpl->m_queued);
}

void AbstractWebsocketServer::doUpload(const QImage& image)
{
    if (!canUpload()) {
        webpanelLog()->error("{}:{} doUpload shouldn't be called if canUpload() is false", ZV_HERE);
        return;
    }
    QByteArray message = encodeImage(image);
    std::lock_guard lock(m_pimpl->m_queueMutex);
    m_pimpl->m_queue.push_back(std::move(message));
    m_pimpl->m_queued = true;
    m_pimpl->exit();
}

QByteArray AbstractWebsocketServer::encodeImage(const QImage& image)
{
    return zv::storage::toByteArray(image, zv::storage::ExportImageFormat::PNG, 80);
}

int AbstractWebsocketServer::startStreaming()
{
    Pimpl& d = *m_pimpl;
    if (d.m_starting || d.m_streaming || d.isRunning()) {
        webpanelLog()->warn("{}:{} Server is already streaming.", ZV_HERE);
        return -1;
    }
    d.m_starting = true;
    d.m_port = -1;
    d.m_uploading = false;
    d.m_queued = false;
    d.m_sentOnce = false;
    ++d.m_generation;

    // The main thread keeps serving its events (the page's calls among them) while the stream
    // thread starts; a thread that could not listen ends, and that ends the wait too.
    const QFuture<std::size_t> started = firstOf(
        std::nullopt, emissionOf(this, &AbstractWebsocketServer::serverCreated), emissionOf(&d, &QThread::finished));
    d.start(QThread::InheritPriority);
    waitServingEvents(started);
    d.m_starting = false;

    if (!d.m_listening) {
        d.join();
        webpanelLog()->warn("{}:{} The stream did not start", ZV_HERE);
        return -1;
    }
    const int port = d.m_port;
    webpanelLog()->trace("{}:{} stream started at port {}", ZV_HERE, port);
    return port;
}

bool AbstractWebsocketServer::stopStreaming()
{
    Pimpl& d = *m_pimpl;
    if (!d.m_streaming)
        return false;
    webpanelLog()->debug("{}:{} Stopping stream.", ZV_HERE);
    d.m_streaming = false;
    d.m_uploading = false;
    d.wakeUp();
    d.join();
    emit serverStopped();
    return true;
}

void AbstractWebsocketServer::onClientLost()
{
    // A loss reported by an earlier stream does not end this one.
    if (m_pimpl->m_lostGeneration == m_pimpl->m_generation)
        stopStreaming();
}

void AbstractWebsocketServer::imageReceived()
{
    m_pimpl->m_uploading = false;
    std::lock_guard lock(m_pimpl->m_queueMutex);
    m_pimpl->m_wakeUp.notify_all();
}

} // namespace zv::webpanel::streams
