#include "networking/TcpSarnikServer.h"

#include "networking/ConnectionLimits.h"
#include "networking/LogAndThrow.h"

#include "TcpServerErrors.h"

#include <logging/Logger.h>

#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <stdexcept>
#include <vector>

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

    /// Each handler acts on its own socket. A newcomer waits beside the current connection until
    /// it is admitted; at the cap of waiting ones the oldest waiting one is closed, never the
    /// current one.
    void accept(QTcpSocket* socket)
    {
        if (m_waiting.size() >= static_cast<std::size_t>(networking::ConnectionLimits{}.connections)) {
            QTcpSocket* oldest = m_waiting.front();
            m_waiting.erase(m_waiting.begin());
            oldest->abort();
            oldest->deleteLater();
        }
        m_waiting.push_back(socket);
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, this,
                         [socket](QAbstractSocket::SocketError error) { logError(socket, error); });
        m_owner->connectionAccepted(socket);
    }

    /// The connection it replaces is closed and forgotten: one client at a time, and a stale
    /// socket never speaks for the live one.
    void admit(QTcpSocket* socket)
    {
        const auto waiting = std::find(m_waiting.begin(), m_waiting.end(), socket);
        if (waiting == m_waiting.end())
            return;
        m_waiting.erase(waiting);
        if (QTcpSocket* previous = m_current) {
            m_current = nullptr;
            QObject::disconnect(previous, nullptr, this, nullptr);
            previous->abort();
            previous->deleteLater();
        }
        m_current = socket;
        m_decoder = QStringDecoder(QStringDecoder::Utf8);
        emit m_owner->connection();
    }

    void onDisconnected(QTcpSocket* socket)
    {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->deleteLater();
        m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), socket), m_waiting.end());
        if (socket != m_current)
            return;
        m_current = nullptr;
        emit m_owner->disconnected();
    }

    void onReadyRead(QTcpSocket* socket)
    {
        const QByteArray bytes = socket->readAll();
        m_owner->processData(socket, bytes);
        if (socket == m_current)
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
    /// Accepted, not admitted yet, oldest first.
    std::vector<QTcpSocket*> m_waiting;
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

void TcpSarnikServer::connectionAccepted(QTcpSocket* socket)
{
    admit(socket);
}

void TcpSarnikServer::processData(QTcpSocket* socket, const QByteArray& bytes)
{
    if (socket != m_pimpl->m_current)
        return;
    processCommand(m_pimpl->m_decoder.decode(bytes));
}

void TcpSarnikServer::processCommand(const QString&) {}

void TcpSarnikServer::admit(QTcpSocket* socket)
{
    m_pimpl->admit(socket);
}

bool TcpSarnikServer::isCurrent(const QTcpSocket* socket) const
{
    return socket != nullptr && socket == m_pimpl->m_current;
}

} // namespace zv
