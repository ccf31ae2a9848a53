#pragma once

// What the TCP server logs for an error of its current connection.

#include <QAbstractSocket>
#include <QString>

#include <optional>
#include <string>

namespace zv::networking {

/// The text logged (after the location) for error, whose socket describes it as errorString;
/// none when the peer merely closed the connection.
std::optional<std::string> tcpServerErrorText(QAbstractSocket::SocketError error, const QString& errorString);

} // namespace zv::networking
