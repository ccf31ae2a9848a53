#pragma once

// One page connection of the web channel: text frames of one JSON object each, both ways.
// Main thread only.

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWebChannelAbstractTransport>
#include <QWebSocket>

namespace zv::webpanel {

class WebSocketTransport : public QWebChannelAbstractTransport
{
    Q_OBJECT

public:
    /// Serves socket (owned by the channel server); deletes itself later when it disconnects.
    explicit WebSocketTransport(QWebSocket* socket);
    ~WebSocketTransport() override;

    /// One compact JSON text frame.
    void sendMessage(const QJsonObject& message) override;

private slots:
    void textMessageReceived(const QString& message);

private:
    QPointer<QWebSocket> m_socket;
};

} // namespace zv::webpanel
