#pragma once

// The listening socket in front of every server of this system on 127.0.0.1 (the local HTTP API,
// protocol servers, the TCP link, web-channel sockets): it holds each accepted connection until
// the head of its request has arrived, lets the server's check judge that head (its token, the
// length of what follows) and passes the connection on only once the check has admitted it and
// the whole request it declared has arrived. Nothing beyond the limits is ever read: a head
// longer than its limit and a request still incomplete when its time is up are closed. At the
// number of connections allowed, a newcomer waits unread for a place, first come first served,
// until its request's time is up; then, or when the line is full, it is refused. A connection is
// never closed for a newcomer: one still arriving keeps its place until its own time is up.
//
// A server takes its connections as from any QTcpServer (QAbstractHttpServer::bind, or
// nextPendingConnection after newConnection, which may also come with nothing pending); the
// request is still unread in the socket, whose read buffer stays capped at one request's limits,
// and readyRead comes once more at the next pass of the event loop.
//
// Thread: the gate and its connections live in the thread that listens; the check runs there.

#include <networking/ConnectionLimits.h>

#include <QByteArrayView>
#include <QTcpServer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class QTcpSocket;
class QTimer;

namespace zv::networking {

class ConnectionGate : public QTcpServer
{
    Q_OBJECT

public:
    /// received: every byte of the connection so far (at most the head's limit and one more);
    /// checked: how many of them an earlier call has seen and answered Wait to.
    using Check = std::function<GateVerdict(QByteArrayView received, qsizetype checked)>;

    /// What the gate itself writes before it closes a connection: one whose request is late, one
    /// that finds every place taken by connections past their head. Either may be empty.
    struct Answers
    {
        QByteArray late;
        QByteArray busy;
    };

    ConnectionGate(const ConnectionLimits& limits, Check check, Answers answers = {}, QObject* parent = nullptr);
    ~ConnectionGate() override;

protected:
    /// At the limit of connections, or when others wait already, the new one waits for a place;
    /// one that finds the line full, or whose time is up while it waits, is refused with the busy
    /// answer.
    void incomingConnection(qintptr descriptor) override;

private:
    struct Held;
    struct Waiting;

    /// Those still held here included.
    int openConnections() const { return static_cast<int>(m_open.size()); }
    Held* held(QTcpSocket* socket) const;
    /// Holds a new connection until its request has arrived.
    void hold(qintptr descriptor);
    /// Gives the places free now to those waiting, in the order they came.
    void takeInWaiting();
    void scheduleTakeIn();
    /// Refuses those that have waited for their request's time; the timer is set for the next.
    void refuseLateWaiting();
    void refuseBusy(qintptr descriptor);
    void onReadyRead(QTcpSocket* socket);
    void onLate(QTcpSocket* socket);
    void onClosed(QTcpSocket* socket);
    void forget(QTcpSocket* socket);
    void refuse(QTcpSocket* socket, const QByteArray& answer, const std::string& reason);
    void drop(QTcpSocket* socket);
    void passOn(QTcpSocket* socket);

    ConnectionLimits m_limits;
    Check m_check;
    Answers m_answers;
    /// Oldest first.
    std::vector<std::unique_ptr<Held>> m_held;
    std::unordered_set<QTcpSocket*> m_open;
    /// Accepted, not read yet, waiting for a place; first come first.
    std::deque<Waiting> m_waiting;
    QTimer* m_waitingTimer = nullptr;
    bool m_takeInScheduled = false;
};

} // namespace zv::networking
