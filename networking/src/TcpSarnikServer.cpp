#include "networking/TcpSarnikServer.h"

#include "networking/LogAndThrow.h"

#include "TcpServerErrors.h"

#include <logging/Logger.h>

#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

namespace zv {

/// The handlers of the connections are bound to this object, so none runs once the server is
/// being destroyed (the sockets go after it, with the QTcpServer).
class TcpSarnikServer::Pimpl : public QObject
{
public:
    explicit Pimpl(TcpSarnikServer* owner) : m_owner(owner), m_server(new QTcpServer(owner))
    {
        QObject::connect(m_server, &QTcpServer::newConnection, this, [this] { acceptConnections(); });
    }

    void acceptConnections()
    {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            accept(socket);
    }

    /// Each handler acts on its own socket. The connection it replaces is closed and forgotten:
    /// one client at a time, and a stale socket never speaks for the live one.
    void accept(QTcpSocket* socket)
    {
        if (QTcpSocket* previous = m_current) {
            m_current = nullptr;
            QObject::disconnect(previous, nullptr, this, nullptr);
            previous->abort();
            previous->deleteLater();
        }
        m_current = socket;
        m_decoder = QStringDecoder(QStringDecoder::Utf8);
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this,
                         [socket](QAbstractSocket::SocketError error) { logError(socket, error); });
        emit m_owner->connection();
    }

    void onDisconnected(QTcpSocket* socket)
    {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->deleteLater();
        if (socket != m_current)
            return;
        m_current = nullptr;
        emit m_owner->disconnected();
    }

    void onReadyRead(QTcpSocket* socket)
    {
        const QByteArray bytes = socket->readAll();
        m_owner->processData(socket, bytes);
        emit m_owner->commandReceived();
    }

    static void logError(QTcpSocket* socket, QAbstractSocket::SocketError error)
    {
        if (const auto text = networking::tcpServerErrorText(error, socket->errorString()))
            logger::getLogger(networking::LOGGER_NAME)->error("{}:{} {}", ZV_HERE, *text);
    }

    TcpSarnikServer* m_owner;
    QTcpServer* m_server;
    QTcpSocket* m_current = nullptr;
    /// The current connection's text so far: a character split between two reads waits for its end.
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};

TcpSarnikServer::TcpSarnikServer(std::uint16_t port, QObject* parent)
    : QObject(parent), m_pimpl(std::make_unique<Pimpl>(this))
{
    if (!m_pimpl->m_server->listen(QHostAddress(QHostAddress::LocalHost), port))
        throw std::runtime_error("Unable to start the server: " + m_pimpl->m_server->errorString().toStdString());
    logger::getLogger(networking::LOGGER_NAME)
        ->info("{}:{} Started TCP server at port {}", ZV_HERE, m_pimpl->m_server->serverPort());
}

TcpSarnikServer::~TcpSarnikServer() = default;

std::uint16_t TcpSarnikServer::findAvailableTcpPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::Any, 0))
        return 0;
    return server.serverPort();
}

void TcpSarnikServer::processData(QTcpSocket* socket, const QByteArray& bytes)
{
    if (socket != m_pimpl->m_current)
        return;
    processCommand(m_pimpl->m_decoder.decode(bytes));
}

void TcpSarnikServer::processCommand(const QString&) {}

} // namespace zv
