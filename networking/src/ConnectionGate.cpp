#include "networking/ConnectionGate.h"

#include "networking/LogAndThrow.h"

#include <logging/Logger.h>

#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <string>

#include <unistd.h>

namespace zv::networking {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger(LOGGER_NAME);
}

} // namespace

/// A connection the gate still holds: its request arriving, or refused and closing.
struct ConnectionGate::Held
{
    QTcpSocket* socket = nullptr;
    /// A child of the socket: the time the request has, then the time a refused peer has to take
    /// its answer.
    QTimer* timer = nullptr;
    /// What has arrived so far, read inside a transaction of the socket that gives it back to
    /// whoever takes the connection.
    QByteArray received;
    /// Once admitted: the bytes that must have arrived before the connection is passed on.
    qint64 requestBytes = 0;
    bool closing = false;
};

/// A connection accepted while every place was taken: nothing is read from it until it has one.
struct ConnectionGate::Waiting
{
    qintptr descriptor = -1;
    /// When its request's time is up.
    std::chrono::steady_clock::time_point late;
};

ConnectionGate::ConnectionGate(const ConnectionLimits& limits, Check check, Answers answers, QObject* parent)
    : QTcpServer(parent), m_limits(limits), m_check(std::move(check)), m_answers(std::move(answers)),
      m_waitingTimer(new QTimer(this))
{
    m_waitingTimer->setSingleShot(true);
    m_waitingTimer->setTimerType(Qt::PreciseTimer);
    connect(m_waitingTimer, &QTimer::timeout, this, [this] { refuseLateWaiting(); });
}

ConnectionGate::~ConnectionGate()
{
    // The sockets are children of the QTcpServer and outlive this part of it.
    for (QTcpSocket* socket : m_open)
        QObject::disconnect(socket, nullptr, this, nullptr);
    for (const auto& entry : m_held)
        QObject::disconnect(entry->timer, nullptr, this, nullptr);
    QObject::disconnect(m_waitingTimer, nullptr, this, nullptr);
    for (const Waiting& waiting : m_waiting)
        ::close(static_cast<int>(waiting.descriptor));
}

void ConnectionGate::incomingConnection(qintptr descriptor)
{
    // Those that wait already come first: a newcomer does not take a place from the line, nor from
    // a connection whose request is still arriving (which its own time limit closes).
    if (!m_waiting.empty() || openConnections() >= m_limits.connections) {
        if (static_cast<int>(m_waiting.size()) >= m_limits.waiting) {
            log()->warn("{}:{} Refused a connection on port {}: all {} places are taken and {} connections wait "
                        "for one",
                        ZV_HERE, serverPort(), m_limits.connections, m_limits.waiting);
            refuseBusy(descriptor);
            return;
        }
        log()->debug("{}:{} A connection on port {} waits for a place: all {} are taken", ZV_HERE, serverPort(),
                     m_limits.connections);
        m_waiting.push_back({descriptor, std::chrono::steady_clock::now() + m_limits.requestTime});
        if (!m_waitingTimer->isActive())
            m_waitingTimer->start(m_limits.requestTime);
        return;
    }
    hold(descriptor);
}

void ConnectionGate::hold(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        delete socket;
        return;
    }
    m_open.insert(socket);
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { onClosed(socket); });
    connect(socket, &QIODevice::readyRead, this, [this, socket] { onReadyRead(socket); });
    auto entry = std::make_unique<Held>();
    entry->socket = socket;
    entry->timer = new QTimer(socket);
    entry->timer->setSingleShot(true);
    // A coarse timer may fire 5 % early.
    entry->timer->setTimerType(Qt::PreciseTimer);
    connect(entry->timer, &QTimer::timeout, this, [this, socket] { onLate(socket); });
    // The transaction keeps every byte in the socket's buffer, so the cap holds for all of them.
    socket->setReadBufferSize(m_limits.headBytes + 1);
    socket->startTransaction();
    entry->timer->start(m_limits.requestTime);
    m_held.push_back(std::move(entry));
}

void ConnectionGate::scheduleTakeIn()
{
    if (m_waiting.empty() || m_takeInScheduled)
        return;
    m_takeInScheduled = true;
    // Outside the handlers of the socket that is going.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_takeInScheduled = false;
            takeInWaiting();
        },
        Qt::QueuedConnection);
}

void ConnectionGate::takeInWaiting()
{
    while (!m_waiting.empty() && openConnections() < m_limits.connections) {
        const qintptr descriptor = m_waiting.front().descriptor;
        m_waiting.pop_front();
        hold(descriptor);
    }
    if (m_waiting.empty())
        m_waitingTimer->stop();
}

void ConnectionGate::refuseLateWaiting()
{
    const auto now = std::chrono::steady_clock::now();
    while (!m_waiting.empty() && m_waiting.front().late <= now) {
        const qintptr descriptor = m_waiting.front().descriptor;
        m_waiting.pop_front();
        log()->warn("{}:{} Refused a connection on port {}: no place came free within {} ms", ZV_HERE, serverPort(),
                    m_limits.requestTime.count());
        refuseBusy(descriptor);
    }
    if (!m_waiting.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_waiting.front().late - now);
        m_waitingTimer->start(std::max(left, std::chrono::milliseconds(1)));
    }
}

void ConnectionGate::refuseBusy(qintptr descriptor)
{
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        return;
    }
    if (!m_answers.busy.isEmpty()) {
        socket.write(m_answers.busy);
        socket.flush();
    }
    socket.abort();
}

ConnectionGate::Held* ConnectionGate::held(QTcpSocket* socket) const
{
    const auto found =
        std::find_if(m_held.begin(), m_held.end(), [socket](const auto& entry) { return entry->socket == socket; });
    return found == m_held.end() ? nullptr : found->get();
}

void ConnectionGate::onReadyRead(QTcpSocket* socket)
{
    Held* entry = held(socket);
    if (!entry || entry->closing)
        return;
    if (entry->requestBytes > 0) {
        if (socket->bytesAvailable() >= entry->requestBytes)
            passOn(socket);
        return;
    }
    const qsizetype checked = entry->received.size();
    entry->received.append(socket->readAll());
    const GateVerdict verdict = m_check(entry->received, checked);
    switch (verdict.kind) {
    case GateVerdict::Kind::Wait:
        if (entry->received.size() > m_limits.headBytes)
            refuse(socket, QByteArray(), "no end of its head within " + std::to_string(m_limits.headBytes) + " bytes");
        return;
    case GateVerdict::Kind::Refuse:
        refuse(socket, verdict.answer, verdict.reason);
        return;
    case GateVerdict::Kind::Admit:
        break;
    }
    if (verdict.requestBytes < 1 || verdict.requestBytes > m_limits.headBytes + m_limits.bodyBytes) {
        refuse(socket, QByteArray(), "a request of " + std::to_string(verdict.requestBytes) + " bytes");
        return;
    }
    socket->rollbackTransaction();
    entry->received = QByteArray();
    entry->requestBytes = verdict.requestBytes;
    socket->setReadBufferSize(verdict.requestBytes);
    if (socket->bytesAvailable() >= entry->requestBytes)
        passOn(socket);
}

void ConnectionGate::onLate(QTcpSocket* socket)
{
    Held* entry = held(socket);
    if (!entry)
        return;
    // A refused peer that does not take its answer loses it.
    if (entry->closing) {
        drop(socket);
        return;
    }
    refuse(socket, m_answers.late, "not arrived whole within " + std::to_string(m_limits.requestTime.count()) + " ms");
}

void ConnectionGate::refuse(QTcpSocket* socket, const QByteArray& answer, const std::string& reason)
{
    Held* entry = held(socket);
    log()->warn("{}:{} Refused a request on port {}: {}", ZV_HERE, serverPort(), reason);
    entry->closing = true;
    entry->received = QByteArray();
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    if (!entry->timer->isActive())
        entry->timer->start(m_limits.requestTime);
    if (!answer.isEmpty())
        socket->write(answer);
    // Reads no more; closes once the answer is out, which may be at once.
    socket->disconnectFromHost();
}

void ConnectionGate::onClosed(QTcpSocket* socket)
{
    const bool wasHeld = held(socket) != nullptr;
    forget(socket);
    // A connection passed on belongs to the server that took it.
    if (wasHeld) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->deleteLater();
    }
}

void ConnectionGate::forget(QTcpSocket* socket)
{
    if (m_open.erase(socket) > 0)
        scheduleTakeIn();
    const auto found =
        std::find_if(m_held.begin(), m_held.end(), [socket](const auto& entry) { return entry->socket == socket; });
    if (found != m_held.end())
        m_held.erase(found);
}

void ConnectionGate::drop(QTcpSocket* socket)
{
    forget(socket);
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void ConnectionGate::passOn(QTcpSocket* socket)
{
    const auto found =
        std::find_if(m_held.begin(), m_held.end(), [socket](const auto& entry) { return entry->socket == socket; });
    delete (*found)->timer;
    m_held.erase(found);
    QObject::disconnect(socket, &QIODevice::readyRead, this, nullptr);
    socket->setReadBufferSize(m_limits.headBytes + m_limits.bodyBytes);
    addPendingConnection(socket);
    emit newConnection();
    // The request waits in the socket's buffer: whoever took the connection hears of it at the
    // next pass of the event loop.
    QMetaObject::invokeMethod(
        socket,
        [socket] {
            if (socket->bytesAvailable() > 0)
                emit socket->readyRead();
        },
        Qt::QueuedConnection);
}

} // namespace zv::networking
