#include "webpanel/WebChannelHelper.h"

#include "Tokens.h"
#include "WebSocketTransport.h"
#include "webpanel/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <QByteArray>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketProtocol>

#include <algorithm>
#include <array>

namespace zv::webpanel {

QString detail::drawToken()
{
    std::array<quint32, 8> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words.data()), int(sizeof(words))).toHex());
}

namespace {

/// Compares without stopping at the first difference, so that the time taken tells nothing of
/// how much of a guess was right.
bool sameToken(const QString& given, const QString& expected)
{
    const QByteArray a = given.toUtf8();
    const QByteArray b = expected.toUtf8();
    unsigned difference = unsigned(a.size() ^ b.size());
    for (qsizetype i = 0; i < b.size(); ++i)
        difference |= unsigned(static_cast<unsigned char>(i < a.size() ? a[i] : 0) ^ static_cast<unsigned char>(b[i]));
    return difference == 0;
}

/// How long a client may take to complete its WebSocket handshake.
constexpr int HANDSHAKE_TIMEOUT_MS = 5000;

/// Closes a refused socket and deletes it once it has gone. One that is handed out already closed
/// (its peer closed, or the bytes behind its handshake broke the protocol) has had its
/// disconnected signal before anyone could listen: it is deleted without waiting.
void refuse(QWebSocket* socket, const QString& reason)
{
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
}

} // namespace

WebChannelHelper::WebChannelHelper()
    : m_server(QStringLiteral("QWebChannel Standalone Server"), QWebSocketServer::NonSecureMode),
      m_token(detail::drawToken())
{
}

WebChannelHelper::~WebChannelHelper()
{
    // Transports have no parent: those still open go with the channel they serve.
    for (const QPointer<QObject>& transport : m_transports)
        delete transport.data();
    m_server.close();
}

std::unique_ptr<WebChannelHelper> WebChannelHelper::create(unsigned short port)
{
    std::unique_ptr<WebChannelHelper> helper(new WebChannelHelper());
    helper->m_server.setHandshakeTimeout(HANDSHAKE_TIMEOUT_MS);
    if (!helper->m_server.listen(QHostAddress::LocalHost, port))
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Couldn't start websocket server");
    const quint16 actualPort = helper->m_server.serverPort();
    webpanelLog()->info("{}:{} Backend server listening on port {}", ZV_HERE, actualPort);

    WebChannelHelper* self = helper.get();
    QObject::connect(&helper->m_server, &QWebSocketServer::newConnection, &helper->m_context,
                     [self] { self->onNewConnection(); });

    helper->m_script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    helper->m_script.setWorldId(QWebEngineScript::MainWorld);
    helper->m_script.setName(QStringLiteral("InjectWebChannel"));
    helper->m_script.setSourceCode(QStringLiteral("window.zv_channel_url = 'ws://localhost:%1';\n"
                                                  "window.zv_channel_token = '%2';")
                                       .arg(actualPort)
                                       .arg(helper->m_token));
    return helper;
}

void WebChannelHelper::onNewConnection()
{
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        if (!carriesToken(socket->requestUrl(), m_token)) {
            webpanelLog()->warn("{}:{} Web channel connection refused: missing or wrong token", ZV_HERE);
            refuse(socket, QStringLiteral("Invalid token"));
            continue;
        }
        // A socket already gone gets no transport, which would wait for a signal that has passed
        // and hold a place for good.
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
            continue;
        }
        if (connectionCount() >= MAX_CONNECTIONS) {
            webpanelLog()->warn("{}:{} Web channel connection refused: {} connections are open", ZV_HERE,
                                MAX_CONNECTIONS);
            refuse(socket, QStringLiteral("Too many connections"));
            continue;
        }
        socket->setMaxAllowedIncomingMessageSize(MAX_FRAME_SIZE);
        socket->setMaxAllowedIncomingFrameSize(MAX_FRAME_SIZE);
        auto* transport = new WebSocketTransport(socket);
        std::erase_if(m_transports, [](const QPointer<QObject>& old) { return old.isNull(); });
        m_transports.emplace_back(transport);
        m_channel.connectTo(transport);
    }
}

int WebChannelHelper::connectionCount() const
{
    return int(std::count_if(m_transports.begin(), m_transports.end(),
                             [](const QPointer<QObject>& transport) { return !transport.isNull(); }));
}

void WebChannelHelper::registerObject(const QString& name, QObject* object)
{
    m_channel.registerObject(name, object);
}

void WebChannelHelper::deregisterObject(QObject* object)
{
    m_channel.deregisterObject(object);
}

QHash<QString, QObject*> WebChannelHelper::registeredObjects() const
{
    return m_channel.registeredObjects();
}

QUrl WebChannelHelper::serverUrl() const
{
    return m_server.serverUrl();
}

QString WebChannelHelper::accessToken() const
{
    return m_token;
}

bool WebChannelHelper::carriesToken(const QUrl& requestUrl, const QString& token)
{
    return sameToken(QUrlQuery(requestUrl).queryItemValue(QStringLiteral("token")), token);
}

const QWebEngineScript& WebChannelHelper::script() const
{
    return m_script;
}

} // namespace zv::webpanel
