#include "webpanel/views/WebpanelWebenginePage.h"

#include <gui/GuiCallbacks.h>
#include <logging/Logger.h>

#include <map>

namespace zv::webpanel {

WebpanelWebenginePage::WebpanelWebenginePage(const zv::gui::GuiCallbacks& callbacks, QObject* parent)
    : QWebEnginePage(parent), m_callbacks(callbacks)
{
}

WebpanelWebenginePage::~WebpanelWebenginePage() = default;

void WebpanelWebenginePage::javaScriptAlert(const QUrl& /*securityOrigin*/, const QString& msg)
{
    m_callbacks.warn(msg.toStdString(), std::string(), std::string(), zv::Callbacks::Ok);
}

bool WebpanelWebenginePage::javaScriptConfirm(const QUrl& /*securityOrigin*/, const QString& msg)
{
    const zv::Callbacks& callbacks = m_callbacks;
    const auto answer = callbacks.requestChoice(zv::Callbacks::Question, "Confirm", msg.toStdString(), std::string(),
                                                {zv::Callbacks::Ok, zv::Callbacks::Cancel}, zv::Callbacks::Ok);
    return answer == zv::Callbacks::Ok;
}

void WebpanelWebenginePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                                     int lineNumber, const QString& sourceID)
{
    const auto log = zv::logger::getLogger(FRONTEND_LOGGER);
    const std::string source = sourceID.toStdString();
    const std::string text = message.toStdString();
    switch (level) {
    case InfoMessageLevel:
        log->trace("{}:{} {}", source, lineNumber, text);
        break;
    case WarningMessageLevel:
        log->warn("{}:{} {}", source, lineNumber, text);
        break;
    case ErrorMessageLevel:
        log->error("{}:{} {}", source, lineNumber, text);
        break;
    }
}

} // namespace zv::webpanel
