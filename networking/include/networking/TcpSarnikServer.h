#pragma once

// The listening end of the plain TCP text link: listens on 127.0.0.1 and hands the text of the
// current connection, decoded from UTF-8 (a character split between two reads is decoded once
// whole), to processCommand. It serves one client at a time: a connection admitted replaces the
// current one, which is closed. By default every accepted connection is admitted at once; a
// server that wants to see something first (a token) takes each connection's bytes itself
// (connectionAccepted, processData) and admits it when satisfied. Until then the newcomer waits
// beside the current connection, which it cannot disturb; at most as many connections wait as
// the gate of the other servers holds (ConnectionLimits), and a newcomer beyond them closes the
// oldest waiting one.
//
// Thread: the server belongs to the thread that built it and needs that thread's event loop;
// processCommand, the hooks and the signals run there.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QTcpSocket;

namespace zv {

class TcpSarnikServer : public QObject
{
    Q_OBJECT

public:
    /// Listens at once; throws std::runtime_error "Unable to start the server: <reason>" when it
    /// cannot (nothing is logged then).
    explicit TcpSarnikServer(std::uint16_t port = 1234, QObject* parent = nullptr);
    ~TcpSarnikServer() override;
    TcpSarnikServer(const TcpSarnikServer&) = delete;
    TcpSarnikServer& operator=(const TcpSarnikServer&) = delete;

    /// A port the operating system reports free now (not reserved), 0 when none can be opened.
    static std::uint16_t findAvailableTcpPort();

signals:
    /// A client was admitted and is now the current connection.
    void connection();
    /// The current connection closed.
    void disconnected();
    /// A read of the current connection (or of the one that it admitted) has been handled.
    void commandReceived();

protected:
    /// A connection was accepted (a child of the listener, deleted by the server once it has
    /// closed; closing it is socket->abort()). By default it is admitted at once.
    virtual void connectionAccepted(QTcpSocket* socket);
    /// One read of a connection, waiting or current. By default the current connection's bytes
    /// are decoded and handed to processCommand; other bytes are dropped.
    virtual void processData(QTcpSocket* socket, const QByteArray& bytes);
    /// Makes a waiting connection the current one: the one it replaces is closed, `connection`
    /// is emitted. Nothing for a connection that is not waiting.
    void admit(QTcpSocket* socket);
    bool isCurrent(const QTcpSocket* socket) const;

private:
    /// The text that arrived on the current connection in one read (the default processData):
    /// the sender's messages may come joined or split. By default nothing.
    virtual void processCommand(const QString& text);

    class Pimpl;
    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace zv
