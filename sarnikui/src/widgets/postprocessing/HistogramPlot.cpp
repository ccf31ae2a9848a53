#include "sarnikui/widgets/postprocessing/HistogramPlot.h"

#include <QMouseEvent>

namespace zv::sarnikui::postpro {

namespace {

void placeVertical(QCPItemStraightLine* line, double x)
{
    line->point1->setCoords(x, 0.0);
    line->point2->setCoords(x, 1.0);
}

} // namespace

HistogramPlot::HistogramPlot(QWidget* parent)
    : QCustomPlot(parent), curve(addGraph()), lowLine(new QCPItemStraightLine(this)),
      highLine(new QCPItemStraightLine(this)), valueLine(new QCPItemLine(this))
{
    yAxis->setVisible(false);
    yAxis->setRange(0.0, 1.0);
    xAxis->setRange(0.0, 255.0);
    for (QCPAbstractItem* item : {static_cast<QCPAbstractItem*>(lowLine), static_cast<QCPAbstractItem*>(highLine),
                                  static_cast<QCPAbstractItem*>(valueLine)})
        item->setSelectable(false);
    QPen bound(QBrush(Qt::blue), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    lowLine->setPen(bound);
    bound.setColor(Qt::red);
    highLine->setPen(bound);
    placeVertical(lowLine, low);
    placeVertical(highLine, high);
    setValueMarker(value, 0.0);
    setMouseTracking(true);
}

HistogramPlot::~HistogramPlot() = default;

void HistogramPlot::setValueColor(const QColor& color)
{
    valueLine->setPen(QPen(color, 1, Qt::SolidLine));
}

void HistogramPlot::setBottomRange(double first, double last)
{
    xAxis->setRange(first, last);
}

void HistogramPlot::setCurve(const QVector<double>& x, const QVector<double>& y)
{
    curve->setData(x, y, true);
    double top = 0.0;
    for (double v : y)
        top = v > top ? v : top;
    // The axis is hidden; the curve keeps a margin below the top.
    yAxis->setRange(0.0, top > 0.0 ? top * 1.05 : 1.0);
}

void HistogramPlot::setCurvePen(const QPen& pen)
{
    curve->setPen(pen);
}

QPen HistogramPlot::curvePen() const
{
    return curve->pen();
}

void HistogramPlot::setLowMarker(double x)
{
    low = x;
    placeVertical(lowLine, x);
}

void HistogramPlot::setHighMarker(double x)
{
    high = x;
    placeVertical(highLine, x);
}

void HistogramPlot::setValueMarker(double x, double height)
{
    value = x;
    valueLine->start->setCoords(x, leftLower());
    valueLine->end->setCoords(x, leftLower() + height);
}

double HistogramPlot::leftLower() const
{
    return yAxis->range().lower;
}

double HistogramPlot::leftToPixel(double y) const
{
    return yAxis->coordToPixel(y);
}

double HistogramPlot::bottomToPixel(double x) const
{
    return xAxis->coordToPixel(x);
}

QPointF HistogramPlot::pixelToPlot(const QPointF& pixel) const
{
    return {xAxis->pixelToCoord(pixel.x()), yAxis->pixelToCoord(pixel.y())};
}

void HistogramPlot::mousePressEvent(QMouseEvent* event)
{
    QCustomPlot::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        emit dragged(pixelToPlot(event->position()));
}

void HistogramPlot::mouseMoveEvent(QMouseEvent* event)
{
    QCustomPlot::mouseMoveEvent(event);
    const QPointF point = pixelToPlot(event->position());
    emit tracked(point);
    if (event->buttons() & Qt::LeftButton)
        emit dragged(point);
}

void HistogramPlot::mouseReleaseEvent(QMouseEvent* event)
{
    QCustomPlot::mouseReleaseEvent(event);
    setCursor(Qt::ArrowCursor);
}

} // namespace zv::sarnikui::postpro
