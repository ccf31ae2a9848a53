#include "webpanel/views/GenericWebView.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/WebChannelHelper.h"
#include "webpanel/WebpanelArguments.h"
#include "webpanel/views/WebpanelWebenginePage.h"

#include <foundation/ProcessUtils.h>
#include <gui/GuiCallbacks.h>
#include <logging/Logger.h>

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWebEngineScriptCollection>

namespace zv::webpanel::views {

class GenericWebView_P
{
public:
    explicit GenericWebView_P(GenericWebView& q) : q(q) {}

    zv::gui::GuiCallbacks callbacks;
    GenericWebView& q;
    qint64 renderProcessPid = 0;
};

GenericWebView::GenericWebView(std::uint16_t backendListeningPort)
    : QWebEngineView(static_cast<QWidget*>(nullptr)), m_d(std::make_unique<GenericWebView_P>(*this))
{
    setWindowFlag(Qt::FramelessWindowHint);
    setPage(new WebpanelWebenginePage(m_d->callbacks, this));
    // The engine's own JavaScript logging is silenced: console messages reach the log through the page.
    QLoggingCategory::setFilterRules(QStringLiteral("js=false"));
    m_channelHelper = WebChannelHelper::create(backendListeningPort);
    m_channelHelper->registerObject(QStringLiteral("page"), this);
    page()->scripts().insert(m_channelHelper->script());
    if (!developerMode()) {
        setContextMenuPolicy(Qt::PreventContextMenu);
    }
    setAttribute(Qt::WA_DeleteOnClose);

    connect(page(), &QWebEnginePage::loadFinished, this, [this](bool) {
        registerRenderProcess();
        // The widget that receives the page's mouse events may only exist once the first load has
        // started, after its urlChanged: without this the title bar would not drag the window
        // until the page's address changed again.
        addMouseEventFilter(url());
    });
    connect(
        this, &QWebEngineView::renderProcessTerminated, this, [this] { restartAfterRenderProcessEnd(); },
        Qt::DirectConnection);
    connect(this, &QWebEngineView::urlChanged, this, &GenericWebView::addMouseEventFilter);
}

GenericWebView::~GenericWebView()
{
    m_d.reset();
    m_channelHelper.reset();
}

QList<QWidget*> GenericWebView::getDirectChildren() const
{
    return findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

WebChannelHelper& GenericWebView::channelHelper()
{
    return *m_channelHelper;
}

qint64 GenericWebView::renderProcessPid() const
{
    return m_d->renderProcessPid;
}

void GenericWebView::move(int x, int y)
{
    QWidget::move(x, y);
}

void GenericWebView::resize(int x, int y)
{
    QWidget::resize(x, y);
}

void GenericWebView::preventResizing()
{
    setFixedSize(size());
}

void GenericWebView::allowResizing()
{
    const QSize current = size();
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    QWidget::resize(current);
}

void GenericWebView::centerWindowOnScreen()
{
    if (isMaximized() || isMinimized() || isFullScreen()) {
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QPoint centre = screen->geometry().center();
    QWidget::move(centre.x() - width() / 2, centre.y() - height() / 2);
}

bool GenericWebView::isMaximized()
{
    return QWidget::isMaximized();
}

void GenericWebView::addMouseEventFilter(QUrl /*url*/)
{
    for (QWidget* child : getDirectChildren()) {
        // Installing twice would not filter twice, but removing first keeps the order stable.
        child->removeEventFilter(this);
        child->installEventFilter(this);
    }
}

bool GenericWebView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return true;
        }
        m_dragging = true;
        m_pressX = mouse->scenePosition().x();
        m_pressY = mouse->scenePosition().y();
        m_lastGlobalX = mouse->globalPosition().x();
        m_lastGlobalY = mouse->globalPosition().y();
        break;
    }
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        break;
    case QEvent::MouseMove: {
        if (!m_dragging) {
            break;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const double globalX = mouse->globalPosition().x();
        const double globalY = mouse->globalPosition().y();
        if (globalY == 0 && !QWidget::isMaximized()) {
            showMaximized();
            m_lastGlobalX = globalX;
            m_lastGlobalY = globalY;
            m_dragging = false;
            break;
        }
        const bool inTitleBar = m_pressY < TITLE_BAR_HEIGHT;
        if (QWidget::isMaximized() && inTitleBar) {
            showNormal();
        }
        if (inTitleBar && m_pressX < width() - WINDOW_BUTTONS_WIDTH) {
            QWidget::move(static_cast<int>(x() + (globalX - m_lastGlobalX)),
                          static_cast<int>(y() + (globalY - m_lastGlobalY)));
            m_lastGlobalX = globalX;
            m_lastGlobalY = globalY;
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void GenericWebView::registerRenderProcess()
{
    const qint64 pid = page()->renderProcessPid();
    if (pid != 0 && pid != m_d->renderProcessPid) {
        m_d->renderProcessPid = pid;
        zv::registerChildProcess(static_cast<int>(pid));
    }
}

void GenericWebView::restartAfterRenderProcessEnd()
{
    webpanelLog()->error("{}:{} Web engine stopped unexpectedly, restarting...", ZV_HERE);
    QTimer::singleShot(0, this, [this] { reload(); });
}

} // namespace zv::webpanel::views
