#include "sarnikui/widgets/QFancyMenuBar.h"

#include "sarnikui/widgets/QResizeToolButton.h"

#include <QAction>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <cmath>

namespace zv::sarnikui {

namespace {

QToolButton* windowButton(QToolButton* button, const char* name, const char* icon)
{
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    return button;
}

} // namespace

QFancyMenuBar::QFancyMenuBar(QWidget* parent)
    : QMenuBar(parent), m_titleOffset(width() / 3), m_titleText(NO_FILE_TITLE), m_closeButton(new QToolButton(this)),
      m_maxButton(new QToolButton(this)), m_minButton(new QToolButton(this)),
      m_resizeButton(new QResizeToolButton(this)), m_window(parent)
{
    m_resizeButton->hide();
    windowButton(m_closeButton, "menuButtonClose", ":/gfx/QFancyMenuBar/close.svg");
    windowButton(m_maxButton, "menuButtonMax", ":/gfx/QFancyMenuBar/maxmin.svg");
    windowButton(m_minButton, "menuButtonMin", ":/gfx/QFancyMenuBar/min.svg");
    windowButton(m_resizeButton, "menuButtonResize", ":/gfx/QFancyMenuBar/resize.svg");
    connect(m_resizeButton, &QResizeToolButton::mousePressed, this, &QFancyMenuBar::resizePress);
    connect(m_resizeButton, &QResizeToolButton::mouseMoved, this, &QFancyMenuBar::resizeMove);
    connect(m_resizeButton, &QToolButton::released, this, &QFancyMenuBar::stopResizing);
    connect(m_minButton, &QToolButton::clicked, this, &QFancyMenuBar::minimize);
    connect(m_maxButton, &QToolButton::clicked, this, &QFancyMenuBar::maximize);
    connect(m_closeButton, &QToolButton::clicked, this, &QFancyMenuBar::closing);
}

void QFancyMenuBar::setTitle(const QString& text)
{
    m_titleText = text;
    update();
}

void QFancyMenuBar::resetTitle()
{
    setTitle(NO_FILE_TITLE);
}

void QFancyMenuBar::setTitleOffset(int x)
{
    m_titleOffset = x;
    update();
}

int QFancyMenuBar::menusRightEdge() const
{
    const QList<QAction*> menus = actions();
    if (menus.isEmpty())
        return 0;
    return actionGeometry(menus.last()).right();
}

int QFancyMenuBar::titleStart() const
{
    return std::max(m_titleOffset, menusRightEdge());
}

void QFancyMenuBar::resizePress(QMouseEvent* event)
{
    m_resizing = true;
    m_dragStartPos = event->globalPosition();
    if (m_window) {
        m_startSize = m_window->size();
        m_startPos = m_window->pos();
    }
}

void QFancyMenuBar::resizeMove(QMouseEvent* event)
{
    if (!m_resizing || !m_window)
        return;
    // A top-right corner drag: the bottom and left edges stay where they are.
    const QPointF screen = event->globalPosition();
    const int dx = static_cast<int>(screen.x() - m_dragStartPos.x());
    const double dy = screen.y() - m_dragStartPos.y();
    m_window->setGeometry(m_startPos.x(), m_startPos.y() + static_cast<int>(dy), m_startSize.width() + dx,
                          m_startSize.height() + static_cast<int>(-dy));
    m_window->repaint();
}

void QFancyMenuBar::stopResizing()
{
    m_resizing = false;
}

void QFancyMenuBar::mousePressEvent(QMouseEvent* event)
{
    QMenuBar::mousePressEvent(event);
    const QPointF position = event->position();
    if (position.x() > menusRightEdge()) {
        m_moving = true;
        m_dragStartPos = position;
    }
}

void QFancyMenuBar::mouseReleaseEvent(QMouseEvent* event)
{
    QMenuBar::mouseReleaseEvent(event);
    m_moving = false;
}

void QFancyMenuBar::mouseDoubleClickEvent(QMouseEvent* /*event*/)
{
    emit maximize();
}

void QFancyMenuBar::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_moving) {
        QMenuBar::mouseMoveEvent(event);
        return;
    }
    if (!m_window)
        return;
    // std::lround rounds halves away from zero.
    const QPointF global = event->globalPosition();
    m_window->move(static_cast<int>(global.x() - static_cast<double>(std::lround(m_dragStartPos.x()))),
                   static_cast<int>(global.y() - static_cast<double>(std::lround(m_dragStartPos.y()))));
}

void QFancyMenuBar::paintEvent(QPaintEvent* event)
{
    QMenuBar::paintEvent(event);
    QPainter painter(this);
    const int x = titleStart();
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("| ") + m_titleText);
}

void QFancyMenuBar::resizeEvent(QResizeEvent* event)
{
    QMenuBar::resizeEvent(event);
    const double w = width();
    const double h = height();
    const int side = static_cast<int>(0.8 * h);
    const int y = static_cast<int>(0.1 * h);
    const std::pair<QToolButton*, double> places[] = {
        {m_closeButton, 0.9}, {m_maxButton, 1.9}, {m_minButton, 2.9}, {m_resizeButton, 3.9}};
    for (const auto& [button, k] : places)
        button->setGeometry(static_cast<int>(w - k * h), y, side, side);
}

} // namespace zv::sarnikui
