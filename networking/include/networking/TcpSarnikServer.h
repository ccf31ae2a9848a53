#pragma once

// The listening end of the plain TCP text link: listens on 127.0.0.1 and hands each read of the
// current connection, decoded from UTF-8, to processCommand. It serves one client at a time: a
// newly accepted connection replaces the current one, which is closed.
//
// Thread: the server belongs to the thread that built it and needs that thread's event loop;
// processCommand and the signals run there.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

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
    /// processCommand has returned for one read.
    void commandReceived();

private:
    /// Everything that arrived on the current connection since the last read, as one text: the
    /// sender's messages may come joined or split.
    virtual void processCommand(const QString& text) = 0;

    class Pimpl;
    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace zv
