#pragma once

// The web user interface's command-line options: the channel server's port, an alternative
// front-end URL (a development mode with a remote-debugging port and a window on its page) and
// the switch that turns off the configuration file's signature check. Parsed on the main thread,
// with the application object, before the main window exists.

#include <zvtools/CommandLineArgument.h>

#include <QString>
#include <QtGlobal>

#include <memory>

namespace zv {
class CommandLineParser;
}

namespace zv::webpanel {

/// "blp", "backendListeningPort": the web-channel server's port; 0 (a free one) until parsed.
class BackendListeningPortArgument : public zv::CommandLineArgument
{
public:
    QCommandLineOption option() const override;
    /// A decimal number from 0 to 65535; anything else is refused with a warning.
    bool parse(const QString& value) override;
    quint16 value() const { return m_port; }

private:
    quint16 m_port = 0;
};

/// "disableConfigFileValidation": set when the switch is present.
class NoConfigFileValidationArgument : public zv::CommandLineArgument
{
public:
    QCommandLineOption option() const override;
    bool parse(const QString& value) override;
    explicit operator bool() const { return m_set; }

private:
    bool m_set = false;
};

struct WebpanelArguments
{
    std::shared_ptr<BackendListeningPortArgument> backendListeningPort;
    std::shared_ptr<NoConfigFileValidationArgument> noConfigFileValidation;
};

/// Adds, in this order, the front-end URL option, the port and the validation switch. Once the
/// front-end URL is parsed the parser holds the remote-debugging window: it must go before the
/// application object.
WebpanelArguments registerArguments(zv::CommandLineParser& parser);

/// The page URL is this base followed by the route: "qrc:///qt-js-frontend/index.html#" unless
/// the front-end URL option gave another.
QString frontendBaseUrl();
/// Whether the front end comes from the option's URL, with a remote-debugging port open and a
/// window on the web engine's remote-debugging page.
bool developerMode();

/// The setting that lets the front-end URL name a host other than this computer.
inline constexpr const char* ALLOW_REMOTE_FRONTEND_KEY = "webpanel/allowRemoteFrontend";

} // namespace zv::webpanel

namespace zv {
/// Registers the Qt meta-types the library needs (QAbstractSocket::SocketState).
void registerWebpanelMetaTypes();
} // namespace zv
