#include "sarnikui/widgets/QTickLine.h"

#include "sarnikui/widgets/TimeLineGeometry.h"

#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QString>
#include <QWheelEvent>

#include <cmath>

namespace zv::sarnikui {
namespace {

QImage iconImage(const char* resource)
{
    return QImage(QString::fromLatin1(resource))
        .scaled(12, 9, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QPen solidPen(const QColor& colour, int width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// A channel's dot: a circle of radius 3 with a 1-pixel outline, both in its colour, centred on
// pixel (DOT_CENTRE, DOT_CENTRE).
constexpr int DOT_CENTRE = 4;

QImage dotImage(const QColor& colour)
{
    QImage image(2 * DOT_CENTRE + 1, 2 * DOT_CENTRE + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(solidPen(colour, 1));
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(DOT_CENTRE, DOT_CENTRE), 3.0, 3.0);
    return image;
}

} // namespace

QTickLine::QTickLine(QWidget* parent)
    : QWidget(parent), riIcon(iconImage(":/gfx/RI")), riFailedIcon(iconImage(":/gfx/RIFailed")),
      riBadQualityIcon(iconImage(":/gfx/RIBadQuality")), riWaitingIcon(iconImage(":/gfx/RIWaiting"))
{
    setMouseTracking(true);
}

QTickLine::~QTickLine() = default;

void QTickLine::attach(const QMap<int64_t, FrameMarks>* framesOfLine, const int64_t* scroll, const int64_t* span,
                       const int64_t* cursor, const int64_t* a, const int64_t* b,
                       const std::map<FluoChannel, StainColor>* colours, const std::vector<FluoChannel>* channels)
{
    frames = framesOfLine;
    scrollMs = scroll;
    spanMs = span;
    cursorMs = cursor;
    markerA = a;
    markerB = b;
    channelColours = colours;
    availableChannels = channels;
    dragA = -1;
    dragB = -1;
    draggingA = false;
    draggingB = false;
}

int64_t QTickLine::timeAt(double x) const
{
    return timeline::xToTime(x, *scrollMs, *spanMs, width());
}

double QTickLine::xOf(int64_t t) const
{
    return timeline::timeToX(t, *scrollMs, *spanMs, width());
}

void QTickLine::chooseDragMarker(int64_t n)
{
    if (attached() && n == *markerA) {
        dragA = n;
        draggingA = true;
        draggingB = false;
        return;
    }
    dragB = n;
    draggingB = true;
    if (attached() && n == *markerB) {
        draggingA = false;
    } else {
        dragA = n;
        draggingA = true;
    }
}

void QTickLine::mousePressEvent(QMouseEvent* event)
{
    if (attached())
        emit findMarkerX(timeAt(event->position().x()));
}

void QTickLine::mouseMoveEvent(QMouseEvent* event)
{
    if (!attached())
        return;
    const int64_t t = timeAt(event->position().x());
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        emit showToolTip(event->globalPosition().toPoint(), t);
        return;
    }
    if (draggingA && !draggingB) {
        dragA = t;
        emit setMarkerA(t);
    } else if (!draggingA && draggingB) {
        dragB = t;
        emit setMarkerB(t);
    } else {
        dragB = t;
        emit setMarkerA(dragA);
        emit setMarkerB(t);
    }
}

void QTickLine::mouseReleaseEvent(QMouseEvent* event)
{
    if (attached())
        emit moveCursor(timeAt(event->position().x()));
    emit mouseRelease();
}

void QTickLine::wheelEvent(QWheelEvent* event)
{
    if (!attached())
        return;
    emit wheelScroll(timeAt(event->position().x()), event->angleDelta().y(),
                     event->modifiers().testFlag(Qt::ControlModifier));
}

void QTickLine::paintEvent(QPaintEvent*)
{
    if (!attached())
        return;
    QPainter painter(this);
    const double h = height();
    if (*markerA >= 0 && *markerB >= 0) {
        const double xa = xOf(*markerA);
        const double xb = xOf(*markerB);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(120, 160, 25, 70));
        painter.drawRect(QRectF(QPointF(xa, 0), QPointF(xb, h)).normalized());
        painter.setPen(solidPen(QColor(120, 160, 25), 3));
        painter.drawLine(QPointF(xa, 0), QPointF(xa, h));
        painter.drawLine(QPointF(xb, 0), QPointF(xb, h));
    }

    // Per paint, not per frame: the dot row of each available channel and its dot, drawn once.
    struct Dot
    {
        FluoChannel channel;
        QPointF topLeft;
        QImage image;
    };
    std::vector<Dot> dots;
    dots.reserve(availableChannels->size());
    for (std::size_t i = 0; i < availableChannels->size(); ++i) {
        const FluoChannel channel = (*availableChannels)[i];
        const auto found = channelColours->find(channel);
        if (found == channelColours->end())
            continue; // a channel without a colour has no dot to draw
        const double y = h * (0.4 + 0.25 * static_cast<double>(i));
        dots.push_back({channel, QPointF(7 - DOT_CENTRE, std::round(y) - DOT_CENTRE),
                        dotImage(QColor(QString::fromStdString(found->second.toHexString())))});
    }
    const double tickTop = 0.1 * h;
    const double tickBottom = 0.9 * h;
    const auto first = frames->lowerBound(*scrollMs);
    const auto last = frames->upperBound(*scrollMs + *spanMs);
    tickLines.clear();
    for (auto it = first; it != last; ++it) {
        const double x = xOf(it.key());
        tickLines.append(QLineF(x, tickTop, x, tickBottom));
    }
    painter.setPen(solidPen(QColor(96, 106, 112), 1));
    painter.drawLines(tickLines);
    for (auto it = first; it != last; ++it) {
        const double x = std::round(xOf(it.key()));
        const FrameMarks& marks = it.value();
        const QImage* icon = nullptr;
        if (marks.hasRiVolume)
            icon = marks.riFailed ? &riFailedIcon : marks.riWarning ? &riBadQualityIcon : &riIcon;
        else if (marks.riPending)
            icon = &riWaitingIcon;
        if (icon) {
            // Right of its tick, or left of it where the strip ends (the last frame sits 16
            // pixels from the right edge, less than the icon needs).
            const double left = x + 5 + icon->width() <= width() ? x + 5 : x - 5 - icon->width();
            painter.drawImage(QPointF(left, 0), *icon);
        }
        for (const Dot& dot : dots) {
            if (marks.channelsPresent.contains(dot.channel) && marks.channelsPresent.at(dot.channel))
                painter.drawImage(dot.topLeft + QPointF(x, 0), dot.image);
        }
    }

    if (!frames->isEmpty() && *cursorMs >= 0) {
        const double x = xOf(*cursorMs);
        painter.setPen(solidPen(QColor(255, 255, 255), 4));
        painter.drawLine(QPointF(x, 0), QPointF(x, h));
    }
}

} // namespace zv::sarnikui
