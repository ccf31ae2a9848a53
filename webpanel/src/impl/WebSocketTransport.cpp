#include "WebSocketTransport.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QtGlobal>

namespace zv::webpanel {

WebSocketTransport::WebSocketTransport(QWebSocket* socket) : QWebChannelAbstractTransport(nullptr), m_socket(socket)
{
    connect(socket, &QWebSocket::textMessageReceived, this, &WebSocketTransport::textMessageReceived);
    connect(socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
}

WebSocketTransport::~WebSocketTransport()
{
    if (m_socket)
        m_socket->deleteLater();
}

void WebSocketTransport::sendMessage(const QJsonObject& message)
{
    if (!m_socket)
        return;
    const QJsonDocument document(message);
    m_socket->sendTextMessage(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

void WebSocketTransport::textMessageReceived(const QString& message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning().noquote() << "Failed to parse text message as JSON object:" << message
                             << "Error is:" << error.errorString();
        return;
    }
    if (!document.isObject()) {
        qWarning().noquote().nospace() << "Received JSON message that is not an object: " << message;
        return;
    }
    emit messageReceived(document.object(), this);
}

} // namespace zv::webpanel
