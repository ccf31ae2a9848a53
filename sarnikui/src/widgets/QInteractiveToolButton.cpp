#include "sarnikui/widgets/QInteractiveToolButton.h"

#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

namespace zv::sarnikui {

QInteractiveToolButton::QInteractiveToolButton(const QString& text, const QIcon& normal, const QIcon& hover,
                                               const QString& runningText, const QIcon& runningNormal,
                                               const QIcon& runningHover, bool captionEnabled, QWidget* parent)
    : QWidget(parent), m_toolButton(nullptr), m_captionLabel(nullptr),
      m_captionEnabled(captionEnabled), m_icons{normal, hover, runningNormal, runningHover}, m_captions{text, text,
                                                                                                        runningText,
                                                                                                        runningText}
{
    m_captionLabel = new QLabel(text, this);
    m_captionLabel->setAlignment(Qt::AlignCenter);
    m_captionLabel->setStyleSheet(QStringLiteral("QLabel { color:#c4d9e6;}"));
    m_captionLabel->hide();
    m_toolButton = new QToolButton(this);
    m_toolButton->setIconSize(QSize(64, 64));
    m_toolButton->setIcon(m_icons[0]);
    setColorString(QStringLiteral("#23282b"));
    layoutChildren();
    setAttribute(Qt::WA_MouseTracking);
    m_toolButton->setAttribute(Qt::WA_MouseTracking);
    connect(m_toolButton, &QToolButton::clicked, this, &QInteractiveToolButton::clicked);
}

// The running form repeats the normal one, so that setRunning never finds a missing icon.
QInteractiveToolButton::QInteractiveToolButton(const QString& text, const QIcon& on, const QIcon& off, QWidget* parent)
    : QInteractiveToolButton(text, off, on, text, off, on, true, parent)
{
}

QInteractiveToolButton::~QInteractiveToolButton() = default;

void QInteractiveToolButton::setRunning(bool running)
{
    m_running = running;
    showCurrentIcon();
    m_captionLabel->setText(m_captions[currentIndex()]);
}

void QInteractiveToolButton::displayCaption(bool enabled)
{
    m_captionEnabled = enabled;
    layoutChildren();
}

void QInteractiveToolButton::setIconOn(QIcon icon)
{
    m_icons[1] = std::move(icon);
    showCurrentIcon();
    update();
}

void QInteractiveToolButton::setIconOff(QIcon icon)
{
    m_icons[0] = std::move(icon);
    showCurrentIcon();
    update();
}

void QInteractiveToolButton::setString(QString text)
{
    m_captionLabel->setText(text);
    m_captionLabel->update();
}

void QInteractiveToolButton::setColorString(QString color)
{
    m_toolButton->setStyleSheet(QStringLiteral("QToolButton { border:0px; background-color:") + color
                                + QStringLiteral("; }"));
}

void QInteractiveToolButton::hoverOut()
{
    m_hovered = false;
    m_toolButton->setIcon(m_icons[m_running ? 2 : 0]);
}

void QInteractiveToolButton::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const bool over = m_toolButton->geometry().contains(position);
    if (over == m_hovered)
        return;
    m_hovered = over;
    if (m_captionEnabled)
        m_captionLabel->setVisible(over);
    showCurrentIcon();
    update();
}

void QInteractiveToolButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    m_toolButton->setIcon(m_icons[m_running ? 2 : 0]);
    if (m_captionEnabled)
        m_captionLabel->hide();
    update();
    QWidget::leaveEvent(event);
}

void QInteractiveToolButton::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void QInteractiveToolButton::layoutChildren()
{
    const double w = width();
    const double h = height();
    if (m_captionEnabled) {
        m_captionLabel->setGeometry(static_cast<int>(0.05 * w), static_cast<int>(0.05 * h), static_cast<int>(0.9 * w),
                                    static_cast<int>(0.35 * h));
        m_toolButton->setGeometry(static_cast<int>(0.2 * w), static_cast<int>(0.4 * h), static_cast<int>(0.6 * w),
                                  static_cast<int>(0.6 * h));
    } else {
        m_toolButton->setGeometry(static_cast<int>(0.05 * w), static_cast<int>(0.05 * h), static_cast<int>(0.9 * w),
                                  static_cast<int>(0.9 * h));
    }
}

void QInteractiveToolButton::showCurrentIcon()
{
    m_toolButton->setIcon(m_icons[currentIndex()]);
}

} // namespace zv::sarnikui
