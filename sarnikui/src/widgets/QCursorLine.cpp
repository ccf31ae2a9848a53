#include "sarnikui/widgets/QCursorLine.h"

#include "sarnikui/widgets/TimeLineGeometry.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QStyleOption>
#include <QWheelEvent>

#include <iterator>

namespace zv::sarnikui {

QCursorLine::QCursorLine(QWidget* parent) : QWidget(parent) {}

QCursorLine::~QCursorLine() = default;

void QCursorLine::attach(const QMap<int64_t, FrameMarks>* framesOfLine, const int64_t* scroll, const int64_t* span,
                         const int64_t* cursor, const int64_t* a, const int64_t* b)
{
    frames = framesOfLine;
    scrollMs = scroll;
    spanMs = span;
    cursorMs = cursor;
    markerA = a;
    markerB = b;
}

int64_t QCursorLine::timeAt(double x) const
{
    return timeline::xToTime(x, *scrollMs, *spanMs, width());
}

double QCursorLine::xOf(int64_t t) const
{
    return timeline::timeToX(t, *scrollMs, *spanMs, width());
}

int QCursorLine::positionOf(int64_t t) const
{
    return static_cast<int>(std::distance(frames->cbegin(), frames->lowerBound(t))) + 1;
}

QString QCursorLine::markerALabel() const
{
    if (!attached() || *markerA < 0 || *markerA == *markerB)
        return {};
    const bool swapped = *markerB >= 0 && *markerB < *markerA;
    return QString(swapped ? "B=" : "A=") + QString::number(positionOf(*markerA));
}

QString QCursorLine::markerBLabel() const
{
    if (!attached() || *markerB < 0 || *markerB == *markerA)
        return {};
    const bool swapped = *markerA >= 0 && *markerA > *markerB;
    return QString(swapped ? "A=" : "B=") + QString::number(positionOf(*markerB));
}

void QCursorLine::mousePressEvent(QMouseEvent* event)
{
    if (attached())
        emit moveCursor(timeAt(event->position().x()));
}

void QCursorLine::mouseMoveEvent(QMouseEvent* event)
{
    if (attached() && event->buttons() != Qt::NoButton)
        emit moveCursor(timeAt(event->position().x()));
}

void QCursorLine::mouseReleaseEvent(QMouseEvent*)
{
    emit mouseRelease();
}

void QCursorLine::wheelEvent(QWheelEvent* event)
{
    if (!attached())
        return;
    emit wheelScroll(timeAt(event->position().x()), event->angleDelta().y(),
                     event->modifiers().testFlag(Qt::ControlModifier));
}

void QCursorLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (!attached())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(255, 255, 255));
    painter.setBrush(QColor(255, 255, 255));
    const auto drawLabel = [&](int64_t marker, const QString& text) {
        if (text.isEmpty())
            return;
        const double x = xOf(marker);
        painter.drawText(QRectF(x - 15, 0, 30, height() + 3), Qt::AlignHCenter | Qt::AlignBottom, text);
    };
    drawLabel(*markerA, markerALabel());
    drawLabel(*markerB, markerBLabel());
    if (*cursorMs >= 0) {
        const double x = xOf(*cursorMs);
        painter.drawPolygon(QPolygonF({QPointF(x, height()), QPointF(x + 10, 0), QPointF(x - 10, 0)}));
    }
}

} // namespace zv::sarnikui
