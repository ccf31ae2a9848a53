#pragma once

// The "Histogram" tool of a post-processing tab: plots the histogram of the tab's current data
// that its stage publishes, and lets the user choose lower and upper bounds by dragging on the
// plot, by typing or automatically. Moving a bound previews the normalisation; "Apply" makes the
// stage append it to the pipeline.
//
// GUI thread only.

#include <sarnikui/widgets/postprocessing/Widget.h>

#include <QColor>
#include <QList>
#include <QPen>
#include <QPointF>

#include <utility>

namespace Ui {
class QHistogramWidget;
}

namespace zv::sarnikui::postpro {

class HistogramPlot;

class QHistogramWidget : public Widget
{
    Q_OBJECT

public:
    QHistogramWidget(DetailedContentType contentType, QWidget* parent);
    ~QHistogramWidget() override;

    QString title() override;
    void createPostProcessing() override;
    void makeConnections() override;

    /// The tail fraction of the automatic bounds, in [0, 1]; otherwise logged and thrown as
    /// zv::LogicError, the fraction unchanged.
    void setPercentile(double fraction);

    /// The bin of v: truncated toward zero from the first two positions, clamped to the bins.
    int binOf(double v) const;

    // Read-only views of the plot, for the owner and the tests.
    HistogramPlot* plot() const;
    double lowMarkerPosition() const;
    double highMarkerPosition() const;
    double valueMarkerPosition() const;
    /// The value symbol's height in pixels: twice the distance from the axis up to the curve.
    int valueMarkerHeight() const { return valueSymbolHeight; }
    QPen curvePen() const;

signals:
    void newBounds(std::pair<double, double>);
    void applyHistogram(std::pair<double, double>);
    void setGlobalRiMinMax(double min, double max);

public slots:
    /// Positions and counts of the same size (else zv::OutOfRange, the old data kept); fewer
    /// than two positions are ignored.
    void onNewData(std::pair<QList<double>, QList<double>> xySet);
    void setHistogramAsLog10(bool value);

private slots:
    void onDraggedBound(QPointF point);
    void onTrackedMouse(QPointF point);
    void computeAutoBounds();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setupPlot();
    void makeUiConnections();
    void adaptToData();
    void updateCurve();
    void updateValueMarker(double v);
    double plottedCount(int bin) const;

    Ui::QHistogramWidget* ui;
    bool logScale = true;
    QList<double> xValues{0, 255};
    QList<double> yValues{0, 255};
    double percentile = 0.0005;
    int decimals = 0;
    int valueSymbolHeight = 0;
};

} // namespace zv::sarnikui::postpro
