#pragma once

// The listening end of the plain TCP text link: listens on 127.0.0.1 and hands each read of the
// current connection, decoded from UTF-8 (a character split between two reads is decoded once
// whole), to processCommand. It serves one client at a time: a newly accepted connection replaces
// the current one, which is closed. A server that reads lines of its own takes the connection's
// bytes instead (processData).
//
// Thread: the server belongs to the thread that built it and needs that thread's event loop;
// processCommand and the signals run there.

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
    /// A client was accepted and is now the current connection.
    void connection();
    /// The current connection closed.
    void disconnected();
    /// A read of the current connection has been handled.
    void commandReceived();

protected:
    /// One read of the current connection. By default its bytes are decoded and handed to
    /// processCommand.
    virtual void processData(QTcpSocket* socket, const QByteArray& bytes);

private:
    /// Everything that arrived on the current connection since the last read, as one text (the
    /// default processData): the sender's messages may come joined or split. By default nothing.
    virtual void processCommand(const QString& text);

    class Pimpl;
    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace zv
