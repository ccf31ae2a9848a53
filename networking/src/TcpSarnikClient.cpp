/*
 * Holds one TCP connection to a port of the local host and passes the socket's signals on as its
 * own. A caller either starts the connection and listens to those signals, or calls tryConnect,
 * which retries until it is connected or out of time. After connecting, tryConnect can start a
 * chain of timers that write one byte each to notice a lost peer. Messages go into the socket's
 * buffer, and waitForWritten tells whether they have left it.
 */
#include "networking/TcpSarnikClient.h"

#include "networking/LogAndThrow.h"

#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>
#include <logging/Logger.h>
#include <zvtools/DefaultDelayProvider.h>

#include <QFuture>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace zv {

namespace {

constexpr std::chrono::milliseconds RETRY_PAUSE{100};
constexpr int LIVENESS_WRITE_TIMEOUT_MS = 30000;
const char LIVENESS_BYTE = '0';

} // namespace

/// A QObject of its own so that the liveness timers die with it, before the socket.
class TcpSarnikClient::Pimpl : public QObject
{
public:
    Pimpl(QTcpSocket* socket, std::uint16_t port, const DelayProvider& delays)
        : m_socket(socket), m_port(port), m_delays(delays)
    {
    }

    // One link of the liveness chain. The next check is armed only after a successful write, so a
    // lost connection or a failed write ends the chain. The wait blocks the calling thread, for at
    // most 30 s.
    void checkConnection(int intervalMs)
    {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        m_socket->write(&LIVENESS_BYTE, 1);
        if (!m_socket->waitForBytesWritten(LIVENESS_WRITE_TIMEOUT_MS)) {
            logger::getLogger(networking::LOGGER_NAME)->error("{}:{} Unexpected client disconnection", ZV_HERE);
            return;
        }
        armCheck(intervalMs);
    }

    // A single shot, not a repeating timer: the next interval begins after the write is done, so a
    // slow write cannot pile up checks.
    void armCheck(int intervalMs)
    {
        QTimer::singleShot(intervalMs, this, [this, intervalMs] { checkConnection(intervalMs); });
    }

    QTcpSocket* m_socket;
    std::uint16_t m_port;
    // Held by reference, so the provider must outlive this object.
    const DelayProvider& m_delays;
};

TcpSarnikClient::TcpSarnikClient(std::uint16_t port, QObject* parent, const DelayProvider* delays)
    : QObject(parent), m_pimpl(std::make_unique<Pimpl>(new QTcpSocket(this), port, tools::delaysOrDefault(delays)))
{
    // The socket is a child of the client, which deletes it after m_pimpl is gone. tryConnect
    // waits on the forwarded signals, so these connections must stand before it runs.
    QTcpSocket* socket = m_pimpl->m_socket;
    connect(socket, &QTcpSocket::connected, this, &TcpSarnikClient::connected);
    connect(socket, &QTcpSocket::disconnected, this, &TcpSarnikClient::disconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &TcpSarnikClient::connectionError);
}

TcpSarnikClient::~TcpSarnikClient()
{
    // Comes before the reset, since flush reaches the socket through m_pimpl.
    flush();
    m_pimpl.reset();
}

void TcpSarnikClient::startConnection()
{
    m_pimpl->m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_pimpl->m_port, QIODevice::ReadWrite);
}

void TcpSarnikClient::closeConnection()
{
    m_pimpl->m_socket->close();
}

// The timeout is looked at only after a failed attempt, so even a zero timeout gets one full
// attempt. With 250 ms and attempts refused at once, they start at about 0, 100, 200 and 300 ms,
// and the fourth failure returns false.
bool TcpSarnikClient::tryConnect(std::chrono::duration<double> timeout,
                                 std::chrono::duration<double, std::milli> interval)
{
    QTcpSocket* socket = m_pimpl->m_socket;
    // An existing connection is left as it is, and the interval given here is not applied to it.
    if (socket->state() == QAbstractSocket::ConnectedState)
        return true;

    // Both ends of an attempt are waited for from before it begins: one that ends at once is seen.
    const auto attempt = [this] {
        return firstOf(std::nullopt, emissionOf(this, &TcpSarnikClient::connected),
                       emissionOf(this, &TcpSarnikClient::connectionError));
    };
    const auto start = std::chrono::steady_clock::now();
    auto outcome = attempt();
    // A client still connecting keeps its attempt; a second one would be refused by the socket
    // and never end.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        startConnection();
    while (true) {
        waitServingEvents(outcome);
        // 0 is the place of the connected signal in the list given to firstOf.
        if (outcome.result() == 0)
            break;
        if (std::chrono::steady_clock::now() - start >= timeout)
            return false;
        m_pimpl->m_delays.delay(RETRY_PAUSE);
        // The previous outcome is used up, so each retry needs a new one, taken before the
        // connection starts.
        outcome = attempt();
        startConnection();
    }

    // Whole milliseconds; a positive interval below one still means a pause, not a busy loop.
    if (interval.count() > 0)
        m_pimpl->armCheck(std::max(1, static_cast<int>(interval.count())));
    return true;
}

bool TcpSarnikClient::sendsMessage(const QString& message)
{
    if (m_pimpl->m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    const QByteArray bytes = message.toUtf8();
    // Compared in UTF-8 bytes, not characters. True means that the socket took the whole message,
    // not that the peer has it.
    return m_pimpl->m_socket->write(bytes) == bytes.size();
}

void TcpSarnikClient::flush()
{
    m_pimpl->m_socket->flush();
}

bool TcpSarnikClient::waitForWritten(std::chrono::milliseconds timeout)
{
    QTcpSocket* socket = m_pimpl->m_socket;
    // One deadline for all rounds, as a single wait may end with only part of the buffer written.
    // With 500 ms, a first round of 200 ms leaves 300 ms for the next.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !socket->waitForBytesWritten(static_cast<int>(left.count())))
            break;
    }
    // An empty buffer on a live connection counts as written. A lost connection gives false, even
    // with nothing left to write.
    return socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0;
}

} // namespace zv
