#pragma once

// The page of the web view: the front end's JavaScript alerts and confirmations become native
// message boxes through the user prompts, its console messages lines of the "Frontend" logger.
// Everything else (navigation, new windows, file choosers, prompts) keeps the engine's default.

#include <QWebEnginePage>

namespace zv::gui {
class GuiCallbacks;
}

namespace zv::webpanel {

class WebpanelWebenginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    /// The logger of the page's console messages.
    static constexpr const char* FRONTEND_LOGGER = "Frontend";

    WebpanelWebenginePage(const zv::gui::GuiCallbacks& callbacks, QObject* parent);
    ~WebpanelWebenginePage() override;

protected:
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private:
    const zv::gui::GuiCallbacks& m_callbacks;
};

} // namespace zv::webpanel
