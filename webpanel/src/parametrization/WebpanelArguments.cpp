#include "webpanel/WebpanelArguments.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/views/GenericWebView.h"

#include <networking/TcpSarnikServer.h>
#include <zvtools/CommandLineParser.h>

#include <QAbstractSocket>
#include <QHostAddress>
#include <QMetaType>
#include <QSettings>
#include <QUrl>

#include <cstdlib>
#include <memory>
#include <string>

namespace zv::webpanel {

namespace {

QString g_frontendBaseUrl = QStringLiteral("qrc:///qt-js-frontend/index.html#");
bool g_developerMode = false;

bool isLocalHost(const QString& host)
{
    return host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
           || QHostAddress(host) == QHostAddress(QHostAddress::LocalHost);
}

/// The page receives every native object: only this computer may serve it, unless the user
/// setting says otherwise.
bool isAllowedOrigin(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("file"))
        return true;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return isLocalHost(url.host()) || QSettings().value(QLatin1String(ALLOW_REMOTE_FRONTEND_KEY), false).toBool();
}

void setFrontendBaseUrl(const QUrl& url)
{
    QString base = url.toString();
    const QString end = url.scheme() == QLatin1String("qrc") ? QStringLiteral("#") : QStringLiteral("/");
    if (!base.endsWith(end))
        base += end;
    g_frontendBaseUrl = base;
}

/// The development mode's remote-debugging port: the one the environment names, else a free
/// one written into the environment for the web engine to read.
unsigned openRemoteDebuggingPort()
{
    g_developerMode = true;
    const char* configured = std::getenv("QTWEBENGINE_REMOTE_DEBUGGING");
    bool ok = false;
    unsigned port = configured ? QString::fromLocal8Bit(configured).toUInt(&ok, 10) : 0;
    if (!ok || port == 0) {
        port = zv::TcpSarnikServer::findAvailableTcpPort();
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", QByteArray::number(port));
    }
    // Anyone on this computer can drive the page through this port: say so where it is noticed.
    webpanelLog()->warn("{}:{} Remote debugging port: {}", ZV_HERE, port);
    return port;
}

/// A plain web view with a frame, maximised, on the web engine's remote-debugging page; it has
/// its own channel server on a free port. Closing it hides it, and it does not keep the
/// application running once the page's window is closed.
std::unique_ptr<views::GenericWebView> openRemoteDebuggingWindow(unsigned port)
{
    auto window = std::make_unique<views::GenericWebView>(0);
    window->setWindowFlag(Qt::FramelessWindowHint, false);
    window->load(QUrl(QStringLiteral("http://localhost:%1/").arg(port)));
    window->showMaximized();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    return window;
}

class FrontendUrlArgument : public zv::CommandLineArgument
{
public:
    QCommandLineOption option() const override
    {
        return QCommandLineOption(QStringList{QStringLiteral("u"), QStringLiteral("frontendUrl")},
                                  QStringLiteral("If using the webpanel, set the url from which to load the frontend."),
                                  QStringLiteral("frontendUrl"));
    }

    bool parse(const QString& value) override
    {
        const std::string text = value.toStdString();
        const QUrl url(value, QUrl::TolerantMode);
        if (!url.isValid()) {
            webpanelLog()->error("{}:{} {} isn't a valid URL", ZV_HERE, text);
            return false;
        }
        if (url.hasQuery()) {
            webpanelLog()->error("{}:{} {} shouldn't use a query (url was {})", ZV_HERE, "frontendUrl", text);
            return false;
        }
        if (!isAllowedOrigin(url)) {
            webpanelLog()->error("{}:{} {} is not served by this computer; the setting {} allows other hosts", ZV_HERE,
                                 text, ALLOW_REMOTE_FRONTEND_KEY);
            return false;
        }
        webpanelLog()->info("{}:{} Using {} as frontend url", ZV_HERE, text);
        setFrontendBaseUrl(url);
        m_debuggingWindow = openRemoteDebuggingWindow(openRemoteDebuggingPort());
        return true;
    }

private:
    // Owned here, so deleted with the parser: before the application object and the web
    // engine's profile that it needs.
    std::unique_ptr<views::GenericWebView> m_debuggingWindow;
};

} // namespace

QCommandLineOption BackendListeningPortArgument::option() const
{
    return QCommandLineOption(
        QStringList{QStringLiteral("blp"), QStringLiteral("backendListeningPort")},
        QStringLiteral("If using the webpanel, set the port to which the backend is listening for."),
        QStringLiteral("backendListeningPort"));
}

bool BackendListeningPortArgument::parse(const QString& value)
{
    bool ok = false;
    const uint port = value.toUInt(&ok, 10);
    if (!ok || port > 0xFFFF) {
        webpanelLog()->warn("{}:{} Cannot convert {} to quint16", ZV_HERE, value.toStdString());
        return false;
    }
    m_port = quint16(port);
    webpanelLog()->info("{}:{} Backend will listen to port {}", ZV_HERE, m_port);
    return true;
}

QCommandLineOption NoConfigFileValidationArgument::option() const
{
    return QCommandLineOption(QStringList{QStringLiteral("disableConfigFileValidation")},
                              QStringLiteral("Disables config file signature validation, default enabled."));
}

bool NoConfigFileValidationArgument::parse(const QString&)
{
    m_set = true;
    return true;
}

WebpanelArguments registerArguments(zv::CommandLineParser& parser)
{
    WebpanelArguments arguments{std::make_shared<BackendListeningPortArgument>(),
                                std::make_shared<NoConfigFileValidationArgument>()};
    parser.addArgument(std::make_shared<FrontendUrlArgument>());
    parser.addArgument(arguments.backendListeningPort);
    parser.addArgument(arguments.noConfigFileValidation);
    return arguments;
}

QString frontendBaseUrl()
{
    return g_frontendBaseUrl;
}

bool developerMode()
{
    return g_developerMode;
}

} // namespace zv::webpanel

void zv::registerWebpanelMetaTypes()
{
    qRegisterMetaType<QAbstractSocket::SocketState>();
}
