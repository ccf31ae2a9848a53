#pragma once

// The plot of the histogram tool, over QCustomPlot: one curve, two vertical bound lines (blue
// lower, red upper) and a value line from the axis up to the curve. Mouse input is reported in
// plot coordinates: every move over the plot as tracked, a left press and a move with the left
// button held as dragged.
//
// GUI thread only.

#include <qcustomplot.h>

#include <QColor>
#include <QPen>
#include <QPointF>
#include <QVector>

namespace zv::sarnikui::postpro {

class HistogramPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit HistogramPlot(QWidget* parent = nullptr);
    ~HistogramPlot() override;

    void setValueColor(const QColor& color);
    void setBottomRange(double first, double last);
    void setCurve(const QVector<double>& x, const QVector<double>& y);
    void setCurvePen(const QPen& pen);
    QPen curvePen() const;
    /// A vertical line at x through the whole plot.
    void setLowMarker(double x);
    void setHighMarker(double x);
    double lowMarker() const { return low; }
    double highMarker() const { return high; }
    /// The value line at x, height in plot units from the axis.
    void setValueMarker(double x, double height);
    double valueMarker() const { return value; }
    /// The left axis's lower bound, and the pixel row of a value of it.
    double leftLower() const;
    double leftToPixel(double y) const;
    double bottomToPixel(double x) const;
    QPointF pixelToPlot(const QPointF& pixel) const;

signals:
    void tracked(QPointF point);
    void dragged(QPointF point);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    /// Ends a drag: the arrow cursor again.
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCPGraph* curve;
    QCPItemStraightLine* lowLine;
    QCPItemStraightLine* highLine;
    QCPItemLine* valueLine;
    double low = 0.0;
    double high = 255.0;
    double value = 0.0;
};

} // namespace zv::sarnikui::postpro
