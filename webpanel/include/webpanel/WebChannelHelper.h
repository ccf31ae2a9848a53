#pragma once

// The page's one path to native code: a Qt WebChannel carried by a WebSocket server on
// 127.0.0.1. The page learns the address and the run's access token from a script injected into
// it before its own scripts run; a connection whose request does not carry the token is closed.
//
// Lives on the Qt main thread, with the server, the sockets it accepts, the channel and the
// transports; registered objects are called there.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebSocketServer>

#include <memory>
#include <vector>

namespace zv::webpanel {

class WebChannelHelper
{
public:
    /// At most this many page connections are served at the same time; later ones are closed.
    static constexpr int MAX_CONNECTIONS = 32;
    /// Largest text frame accepted from the page, in bytes.
    static constexpr qint64 MAX_FRAME_SIZE = 64 * 1024 * 1024;

    /// Listens on 127.0.0.1 at port (0: a free one chosen by the system) and configures the
    /// script. zv::RuntimeError "Couldn't start websocket server" when it cannot listen.
    static std::unique_ptr<WebChannelHelper> create(unsigned short port);

    WebChannelHelper(const WebChannelHelper&) = delete;
    WebChannelHelper& operator=(const WebChannelHelper&) = delete;
    ~WebChannelHelper();

    void registerObject(const QString& name, QObject* object);
    void deregisterObject(QObject* object);
    /// The objects published now, by their channel names.
    QHash<QString, QObject*> registeredObjects() const;
    QUrl serverUrl() const;
    /// The "InjectWebChannel" script: window.zv_channel_url and window.zv_channel_token.
    const QWebEngineScript& script() const;
    /// The page connections open now.
    int connectionCount() const;
    /// The run's access token: the image streams accept only a page that presents it too.
    QString accessToken() const;
    /// Whether the request's "token" query item is token (compared in constant time).
    static bool carriesToken(const QUrl& requestUrl, const QString& token);

private:
    WebChannelHelper();
    void onNewConnection();

    QWebSocketServer m_server;
    QWebChannel m_channel;
    QWebEngineScript m_script;
    QString m_token;
    std::vector<QPointer<QObject>> m_transports; // deleted by themselves when their socket closes
    QObject m_context;                           // receiver of the server's signals, so none outlives the helper
};

} // namespace zv::webpanel
