/*
 * Chooses the log text for a socket error: fixed sentences for an unknown host and a refused
 * connection, the socket's own description for the rest. A peer that closed the connection gives
 * no text, so the caller logs nothing.
 */
#include "TcpServerErrors.h"

namespace zv::networking {

std::optional<std::string> tcpServerErrorText(QAbstractSocket::SocketError error, const QString& errorString)
{
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        return std::nullopt;
    case QAbstractSocket::HostNotFoundError:
        return "The host was not found. Please check the host name and port settings.";
    case QAbstractSocket::ConnectionRefusedError:
        return "The connection was refused by the peer. Make sure the fortune server is running, and check that the "
               "host name and port settings are correct.";
    default:
        return "The following error occurred: " + errorString.toStdString();
    }
}

} // namespace zv::networking
