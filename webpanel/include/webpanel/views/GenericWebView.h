#pragma once

// The frameless web view that shows the front end and is published to it as the channel object
// "page": the page moves, resizes and centres its window through it and draws its own title bar
// in the top 30 pixels (window buttons in the rightmost 138), by which the window is dragged.
// The render process is registered as a child of the application after each load, and a
// render process that ends is replaced by reloading the page. Main thread only.

#include <QList>
#include <QUrl>
#include <QWebEngineView>

#include <cstdint>
#include <memory>

namespace zv::gui {
class GuiCallbacks;
}

namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::views {

class GenericWebView_P;

class GenericWebView : public QWebEngineView
{
    Q_OBJECT
public:
    /// Height of the page's title bar, by which the window is dragged.
    static constexpr int TITLE_BAR_HEIGHT = 30;
    /// Width of the window buttons at the right end of the title bar, which are not a drag area.
    static constexpr int WINDOW_BUTTONS_WIDTH = 138;

    /// Listens for the page's channel on 127.0.0.1 at port (0: a free one); throws the channel
    /// helper's zv::RuntimeError when it cannot.
    explicit GenericWebView(std::uint16_t backendListeningPort);
    ~GenericWebView() override;

    /// The view's direct child widgets (those that receive the page's mouse events).
    QList<QWidget*> getDirectChildren() const;
    WebChannelHelper& channelHelper();
    /// The render process last registered as a child (0 before the first load).
    qint64 renderProcessPid() const;

public slots:
    void move(int x, int y);
    void resize(int x, int y);
    void preventResizing();
    void allowResizing();
    void centerWindowOnScreen();
    bool isMaximized();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void addMouseEventFilter(QUrl url);

private:
    void registerRenderProcess();
    void restartAfterRenderProcessEnd();

    std::unique_ptr<WebChannelHelper> m_channelHelper;
    double m_lastGlobalX = 0;
    double m_lastGlobalY = 0;
    double m_pressX = 0;
    double m_pressY = 0;
    bool m_dragging = false;
    std::unique_ptr<GenericWebView_P> m_d;
};

} // namespace zv::webpanel::views
