#include "gui/QInteractiveSlider.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QResizeEvent>
#include <QShowEvent>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <utility>

const QColor QInteractiveSlider::DEFAULTGRAY(160, 160, 160);
const QColor QInteractiveSlider::DIRUZIZODIRA(149, 193, 13);

namespace {

// The sliders stand on the window's dark panel (DARK): their name is written in light colours, grey
// while disabled (in DARK itself it could not be read).
const char* const ENABLED_LABEL_STYLE = "QLabel { border:0px; font-size:13px; font-weight:bold; color:#C4D9E6; }";
const char* const DISABLED_LABEL_STYLE = "QLabel { border:0px; font-size:11px; color:#8A979E; }";
const QColor DARK(35, 40, 43, 255);
constexpr qreal HANDLE_SIZE = 24.0;

std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int digits(long long n)
{
    return n > 0 ? static_cast<int>(std::floor(std::log10(static_cast<double>(n)))) + 1 : 1;
}

QPen solidPen(const QColor& color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

QInteractiveSlider::QInteractiveSlider(QWidget* parent) : QWidget(parent)
{
    init();
}

QInteractiveSlider::QInteractiveSlider(QString name, QWidget* parent) : QWidget(parent), m_name(std::move(name))
{
    init();
}

QInteractiveSlider::~QInteractiveSlider() = default;

void QInteractiveSlider::init()
{
    m_showPosition = false;
    m_nameLabel = new QLabel(m_name, this);
    m_nameLabel->setAlignment(Qt::AlignLeft);
    m_nameLabel->setStyleSheet(ENABLED_LABEL_STYLE);
    m_margin = 0.025f;
    m_lineHeight = 0.75f;
    m_tick = 1;
    m_textTransparentColor = QColor(196, 217, 230, 255);
    setDefault(false);
    setAttribute(Qt::WA_MouseTracking);
    m_signalIntervalMs = 20;
}

QSize QInteractiveSlider::sizeHint() const
{
    return QSize(width(), heightForWidth(width()));
}

int QInteractiveSlider::heightForWidth(int width) const
{
    return width / 10;
}

void QInteractiveSlider::setMinMaxValues(int a, int b)
{
    m_minimum = std::min(a, b);
    m_maximum = std::max(a, b);
    // The handle stands where the value lies in the new range.
    computeHandleRect();
    update();
}

void QInteractiveSlider::setMaxSignalRate(double rate)
{
    // A rate of zero, a negative or a non-number has no interval: the one in force stays.
    if (!(rate > 0.0))
        return;
    const double interval = 1000.0 / rate;
    m_signalIntervalMs = interval >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(interval);
}

void QInteractiveSlider::displayPositionText(bool show)
{
    m_showPosition = show;
    new_text();
}

int QInteractiveSlider::value() const
{
    return m_value;
}

void QInteractiveSlider::setName(QString name)
{
    m_name = std::move(name);
    m_nameLabel->setText(m_name);
}

void QInteractiveSlider::setTick(int tickValue)
{
    m_tick = tickValue;
}

void QInteractiveSlider::setDefault(bool visibility)
{
    m_enabled = visibility;
    setEnabled(visibility);
    m_nameLabel->setStyleSheet(visibility ? ENABLED_LABEL_STYLE : DISABLED_LABEL_STYLE);
    placeName();
    m_backgroundLineColor = QColor(20, 79, 106);
    m_lineColor = DEFAULTGRAY;
    m_minimum = 0;
    m_maximum = 100;
    m_value = 50;
    m_pressed = false;
    m_hovered = false;
    computeHandleRect();
    repaint();
}

void QInteractiveSlider::setBackgroundLineColor(QColor color)
{
    m_backgroundLineColor = color;
}

void QInteractiveSlider::setValue(int position)
{
    if (!m_enabled)
        return;
    newPosition(std::clamp(position, m_minimum, m_maximum));
    repaint();
}

int QInteractiveSlider::getValue()
{
    return m_value;
}

void QInteractiveSlider::setLineColor(QColor color)
{
    setVisibility(true);
    m_lineColor = color;
    new_text();
    repaint();
}

void QInteractiveSlider::setVisibility(bool value)
{
    m_enabled = value;
    setEnabled(value);
}

void QInteractiveSlider::setMargin(float margin)
{
    m_margin = margin;
}

void QInteractiveSlider::setTextTransparentColor(QColor tranparentColor)
{
    m_textTransparentColor = tranparentColor;
    new_text();
}

float QInteractiveSlider::usableLength() const
{
    return (1.0f - 2.0f * m_margin) * static_cast<float>(width());
}

void QInteractiveSlider::computeHandleRect()
{
    const float usable = usableLength();
    // An empty range has no position along the track: the handle sits at its start. A value
    // outside the range (the range is set without clamping the value, and a disabled slider
    // keeps its value) sits at the nearer end, not past it.
    const float along = m_maximum == m_minimum
                            ? 0.0f
                            : static_cast<float>(m_value - m_minimum) / static_cast<float>(m_maximum - m_minimum);
    const float t = std::clamp(along, 0.0f, 1.0f);
    m_handleRect = QRectF((t + m_margin) * usable - HANDLE_SIZE / 2,
                          static_cast<float>(height()) * m_lineHeight - HANDLE_SIZE / 2, HANDLE_SIZE, HANDLE_SIZE);
    // At the ends of the track of a narrow slider (or one without margins) the handle would reach
    // past the slider's edge and be cut there: it is kept whole inside.
    if (width() >= HANDLE_SIZE) {
        if (m_handleRect.left() < 0.0)
            m_handleRect.moveLeft(0.0);
        if (m_handleRect.right() > width())
            m_handleRect.moveRight(width());
    }
    m_valueTextRect = m_handleRect.translated(0.025 * HANDLE_SIZE, -0.06 * HANDLE_SIZE);
    // At the ends of the track the handle reaches past the slider's edge: its number ("-47",
    // "100") is kept whole inside the slider, widened where the number is wider than the handle.
    const qreal needed = fontMetrics().horizontalAdvance(QString::number(m_tick * m_value)) + 2.0;
    if (m_valueTextRect.width() < needed) {
        const qreal centre = m_valueTextRect.center().x();
        m_valueTextRect.setWidth(needed);
        m_valueTextRect.moveLeft(centre - needed / 2);
    }
    if (m_valueTextRect.left() < 0.0)
        m_valueTextRect.moveLeft(0.0);
    if (m_valueTextRect.right() > width())
        m_valueTextRect.moveRight(width());
    // A slider lower than its handle keeps the number's line inside it too.
    const qreal lineHeight = fontMetrics().height();
    if (m_valueTextRect.height() > lineHeight) {
        const qreal middle = m_valueTextRect.center().y();
        m_valueTextRect.setHeight(lineHeight);
        m_valueTextRect.moveTop(middle - lineHeight / 2);
    }
    if (m_valueTextRect.bottom() > height())
        m_valueTextRect.moveBottom(height());
    if (m_valueTextRect.top() < 0.0)
        m_valueTextRect.moveTop(0.0);
}

int QInteractiveSlider::valueAt(double x) const
{
    const float usable = usableLength();
    double t = usable > 0.0f ? (x - width() * static_cast<double>(m_margin)) / usable : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return static_cast<int>(std::trunc((m_maximum - m_minimum) * t + 0.5)) + m_minimum;
}

void QInteractiveSlider::newPosition(int value)
{
    if (value == m_value)
        return;
    m_value = value;
    new_text();
    computeHandleRect();
    m_lastChangeNs = steadyNowNs();
    setFocus(Qt::OtherFocusReason);
    emit valueChanged(m_value);
    repaint();
}

bool QInteractiveSlider::checkSendSignal() const
{
    const std::int64_t elapsedMs = (steadyNowNs() - m_lastChangeNs) / 1'000'000;
    return elapsedMs > m_signalIntervalMs;
}

void QInteractiveSlider::new_text()
{
    if (!m_showPosition)
        return;
    const int fillerLength =
        digits(static_cast<long long>(m_tick) * m_maximum) - digits(static_cast<long long>(m_tick) * m_value);
    const QString filler(std::max(fillerLength, 0), QLatin1Char('_'));
    const QString colored = tr("<font color='%1'>%2</font>");
    m_nameLabel->setText(m_name + QStringLiteral(" ( ") + colored.arg(m_textTransparentColor.name(), filler)
                         + colored.arg(m_lineColor.name(), QString::number(m_tick * m_value)) + QStringLiteral(" / ")
                         + QString::number(m_maximum * m_tick) + QStringLiteral(" )"));
}

void QInteractiveSlider::mousePressEvent(QMouseEvent* event)
{
    const QPointF point = event->position();
    m_pressed = m_handleRect.contains(point);
    const int value = valueAt(point.x());
    if (value != m_value)
        newPosition(value);
    emit sliderPressed();
}

void QInteractiveSlider::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF point = event->position();
    const bool hovered = m_handleRect.contains(point);
    if (hovered != m_hovered) {
        m_hovered = hovered;
        repaint();
    }
    if (!m_pressed)
        return;
    const int value = valueAt(point.x());
    if (value != m_value && checkSendSignal())
        newPosition(value);
}

void QInteractiveSlider::mouseReleaseEvent(QMouseEvent*)
{
    m_pressed = false;
    emit sliderReleased();
}

void QInteractiveSlider::leaveEvent(QEvent* event)
{
    m_pressed = false;
    m_hovered = false;
    repaint();
    QWidget::leaveEvent(event);
}

void QInteractiveSlider::resizeEvent(QResizeEvent*)
{
    computeHandleRect();
    placeName();
}

void QInteractiveSlider::showEvent(QShowEvent* event)
{
    // The name and the handle as the slider is shown, with the fonts its styles give it then,
    // whether or not a resize comes with the showing.
    computeHandleRect();
    placeName();
    QWidget::showEvent(event);
}

void QInteractiveSlider::placeName()
{
    const int w = width();
    const int h = height();
    // The name is never lower than its font (its style sets the font): a short slider gives it
    // the room above the track.
    m_nameLabel->ensurePolished();
    const int labelHeight = std::max(static_cast<int>(0.4 * h), m_nameLabel->fontMetrics().height());
    const int labelTop = std::max(0, std::min(static_cast<int>((m_margin + 0.1f) * h), h - labelHeight));
    m_nameLabel->setGeometry(static_cast<int>(w * m_margin), labelTop, static_cast<int>(0.75 * w), labelHeight);
}

void QInteractiveSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const float usable = std::trunc(usableLength());
    const qreal lineY = static_cast<float>(height()) * m_lineHeight;
    const qreal trackStart = usable * m_margin;
    const qreal trackEnd = trackStart + usable;
    const QString number = QString::number(m_tick * m_value);

    painter.setBrush(Qt::NoBrush);
    if (trackEnd > m_handleRect.right()) {
        painter.setPen(solidPen(m_backgroundLineColor, 0.5));
        painter.drawLine(QPointF(m_handleRect.right(), lineY), QPointF(trackEnd, lineY));
    }
    if (m_handleRect.left() > trackStart) {
        painter.setPen(solidPen(m_lineColor, 6));
        painter.drawLine(QPointF(trackStart, lineY), QPointF(m_handleRect.left() - 0.005 * usable, lineY));
    }

    if (m_hovered) {
        QRectF bubble = m_valueTextRect;
        bubble.setTop(bubble.top() - 0.045 * usable);
        bubble.setHeight(m_valueTextRect.height() * 2.0 / 3.0);
        painter.setBrush(DARK);
        painter.setPen(solidPen(DARK, 6));
        painter.drawRoundedRect(bubble, 2, 2);
        const qreal x = bubble.x();
        const qreal y = bubble.y();
        const qreal w = bubble.width();
        const qreal h = bubble.height();
        const QPolygonF pointer{QPointF(x + w / 3, y + h), QPointF(x + 2 * w / 3, y + h),
                                QPointF(x + w / 2, y + 1.35 * h)};
        painter.drawPolygon(pointer);
        painter.setPen(solidPen(m_lineColor, 6));
        painter.drawText(bubble, Qt::AlignCenter, number);
        painter.setBrush(m_lineColor);
        painter.setPen(solidPen(m_lineColor, 2));
        painter.drawEllipse(m_handleRect);
    } else {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(solidPen(m_lineColor, 2));
        painter.drawEllipse(m_handleRect);
        // In the handle's own colour, as in the hovered bubble: the track's dark blue is not read on
        // the dark panel.
        painter.drawText(m_valueTextRect, Qt::AlignCenter, number);
    }
}
