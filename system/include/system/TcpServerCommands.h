#pragma once

// The acquisition application's end of the TCP command link from the analysis application: it
// listens on 127.0.0.1 and turns each received command line into a signal. Nothing is sent back.
//
// Wire format: UTF-8 lines ending with "\n" ("\r\n" accepted), each decoded whole. The first line
// of a connection is "auth|<token>"; a wrong or missing token closes the connection after one
// warning (the token is never logged), so does a line above 64 KiB or one still unfinished 5 s
// after its first byte (or a first line that has not come 5 s after the connection). Each
// connection has its own reader and deadline: a newcomer replaces the current connection only
// once its token line is accepted, and what it sends or fails to send before never touches the
// current one. Commands: "openVol|<path>*<ms>", "setFrame|<ms>", "closeFile|", time points in
// signed whole milliseconds.
//
// The token is ZV_TCP_LINK_TOKEN when that is set and not empty; otherwise the server draws 32
// random bytes and writes them as hex to <user data folder>/run/tcp-link-<port>.token (file 0600,
// folder 0700), so that a local script of the same user can drive the link; that file is removed
// again with the server.
//
// Thread: belongs to the thread that built it and needs that thread's event loop; the signals
// are emitted there.

#include <networking/TcpSarnikServer.h>

#include <boost/filesystem/path.hpp>

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

namespace zv {

class TcpServerCommands : public TcpSarnikServer
{
    Q_OBJECT

public:
    /// The environment variable that hands the link's token to the viewer process.
    static constexpr const char* TOKEN_VARIABLE = "ZV_TCP_LINK_TOKEN";

    /// Listens at once; std::runtime_error when the port cannot be opened or the drawn token
    /// cannot be stored.
    explicit TcpServerCommands(std::uint16_t port, QObject* parent = nullptr);
    /// Removes the token file it wrote.
    ~TcpServerCommands() override;

    /// Where a server of this port writes its drawn token.
    static boost::filesystem::path tokenFilePath(std::uint16_t port);

signals:
    void volFileOpenRequest(QString filePath, std::int64_t frameTimestamp);
    void setFrameRequest(std::int64_t msecs);
    void closeFileRequest();
    void commandError();

private:
    /// Gives the connection its own reader and first-line deadline; it waits beside the current
    /// one until its token line is accepted.
    void connectionAccepted(QTcpSocket* socket) override;
    /// A read of one connection: the line that carries the token admits it (it replaces the
    /// current connection then), the lines after it go to processLine, each decoded whole.
    void processData(QTcpSocket* socket, const QByteArray& bytes) override;
    /// One command line.
    void processLine(const QString& line);
    void processOpenVol(const QString& argument);
    void processSetFrame(const QString& argument);
    void processCloseFile(const QString& argument);
    void closeConnection(QTcpSocket* socket);

    class Pimpl;
    std::unique_ptr<Pimpl> m_d;
};

} // namespace zv
