#include "sarnikui/widgets/postprocessing/QHistogramWidget.h"

#include "ui_QHistogramWidget.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/widgets/postprocessing/Container.h"
#include "sarnikui/widgets/postprocessing/HistogramPlot.h"
#include "sarnikui/widgets/postprocessing/Tab.h"

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <processing/ppmgmt/HistogramFluo.h>
#include <processing/ppmgmt/HistogramRI.h>
#include <zvtools/Exception.h>

#include <spdlog/common.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zv::sarnikui::postpro {

namespace {

const QColor valueColor("#00AA00");

[[noreturn]] void fail(std::string_view source, int line, const std::string& message)
{
    throwLoggedLogicError(logger::located(source, line, message), message, spdlog::level::err);
}

/// The decimals that show a step of s: the integer part of |floor(log10(s))|. The step is a
/// difference of positions: 1.3 + 1 - 1.3 falls just below 1 and must still give 0 decimals.
int decimalsOf(double s)
{
    return static_cast<int>(std::abs(std::floor(std::log10(s) + 1e-9)));
}

} // namespace

QHistogramWidget::QHistogramWidget(DetailedContentType contentType, QWidget* parent)
    : Widget(contentType, parent), ui(new Ui::QHistogramWidget)
{
    ui->setupUi(this);
    setupPlot();
    makeUiConnections();
    createPostProcessing();
    makeConnections();
}

QHistogramWidget::~QHistogramWidget()
{
    delete ui;
}

QString QHistogramWidget::title()
{
    return tr("Histogram");
}

HistogramPlot* QHistogramWidget::plot() const
{
    return ui->histogram;
}

double QHistogramWidget::lowMarkerPosition() const
{
    return ui->histogram->lowMarker();
}

double QHistogramWidget::highMarkerPosition() const
{
    return ui->histogram->highMarker();
}

double QHistogramWidget::valueMarkerPosition() const
{
    return ui->histogram->valueMarker();
}

QPen QHistogramWidget::curvePen() const
{
    return ui->histogram->curvePen();
}

void QHistogramWidget::setupPlot()
{
    ui->autoButton->setToolTip(tr("Enhance contrast by computing automatically the min - max bounds."));
    ui->applyButton->setToolTip(tr("Normalize data in the new range given by the min - max bounds."));
    ui->noPixelsLabel->setStyleSheet(
        QString("QLabel { border:0px; font-size:11px; font-weight:bold; color:%1; }").arg(valueColor.name()));

    HistogramPlot* plot = ui->histogram;
    plot->setBottomRange(xValues.first(), xValues.last());
    plot->setCursor(Qt::ArrowCursor);
    const QColor curveColor = fluoChannelValid(contentType.second)
                                  ? QColor(QString::fromStdString(fluoChannelColor(contentType.second)))
                                  : QColor(Qt::black);
    plot->setCurvePen(QPen(curveColor, 2, Qt::SolidLine));
    plot->setValueColor(valueColor);
    plot->setValueMarker(xValues.first(), 0.0);
    plot->setLowMarker(xValues.first());
    plot->setHighMarker(xValues.last());
}

void QHistogramWidget::makeUiConnections()
{
    auto* tab = qobject_cast<Tab*>(owner);
    auto* container = tab ? qobject_cast<Container*>(tab->container()) : nullptr;
    if (container) {
        connect(container, &Container::fluoParamsChanged, this, [this](StainColor color, int, FluoChannel channel) {
            if (!fluoChannelValid(contentType.second) || contentType.second != channel)
                return;
            ui->histogram->setCurvePen(QPen(QColor(QString::fromStdString(color.toHexString())), 0, Qt::SolidLine));
            ui->histogram->replot(QCustomPlot::rpQueuedReplot);
        });
    }
    connect(ui->histogram, &HistogramPlot::dragged, this, &QHistogramWidget::onDraggedBound);
    connect(ui->histogram, &HistogramPlot::tracked, this, &QHistogramWidget::onTrackedMouse);
    connect(ui->autoButton, &QPushButton::released, this, &QHistogramWidget::computeAutoBounds);
    connect(ui->applyButton, &QPushButton::released, this, [this] {
        emit applyHistogram({ui->lowBoundSpinBox->value(), ui->highBoundSpinBox->value()});
        ui->lowBoundSpinBox->setValue(xValues.first());
        ui->highBoundSpinBox->setValue(xValues.last());
    });
    connect(ui->log10RadioButton, &QRadioButton::clicked, this, [this](bool checked) {
        if (checked)
            setHistogramAsLog10(true);
    });
    connect(ui->linearRadioButton, &QRadioButton::clicked, this, [this](bool checked) {
        if (checked)
            setHistogramAsLog10(false);
    });
    connect(ui->valueSpinBox, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        ui->noPixelsLabel->setText(QString("%1").arg(yValues[binOf(v)]));
        updateValueMarker(v);
    });
    connect(ui->lowBoundSpinBox, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        emit newBounds({v, ui->highBoundSpinBox->value()});
        ui->histogram->setLowMarker(v);
        ui->highBoundSpinBox->setMinimum(v);
        ui->histogram->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(ui->highBoundSpinBox, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        emit newBounds({ui->lowBoundSpinBox->value(), v});
        ui->histogram->setHighMarker(v);
        ui->lowBoundSpinBox->setMaximum(v);
        ui->histogram->replot(QCustomPlot::rpQueuedReplot);
    });
}

void QHistogramWidget::createPostProcessing()
{
    if (contentType.first == ContentType::RI)
        stage = new postprocessing::HistogramRI(0.0, 255.0);
    else if (contentType.first == ContentType::Fluo)
        stage = new postprocessing::HistogramFluo();
    else
        fail(ZV_HERE, "Try to create an unknown zv::postprocessing::Histogram");
}

void QHistogramWidget::makeConnections()
{
    auto* histogram = static_cast<postprocessing::PPHistogram*>(stage);
    connect(this, &QHistogramWidget::newBounds, histogram, &postprocessing::PPHistogram::onHistogramNewBounds);
    connect(this, &QHistogramWidget::applyHistogram, histogram, &postprocessing::PPHistogram::onApplyHistogram);
    connect(this, &QHistogramWidget::setGlobalRiMinMax, histogram, &postprocessing::PPHistogram::onGlobalRiMinMax);
    connect(histogram, &postprocessing::PPHistogram::histogramData, this, &QHistogramWidget::onNewData);
}

void QHistogramWidget::setPercentile(double fraction)
{
    std::ostringstream message;
    if (fraction < 0) {
        message << "Negative percentil : " << fraction;
        fail(ZV_HERE, message.str());
    }
    if (fraction > 1) {
        message << "Greater then 1 percentil : " << fraction;
        fail(ZV_HERE, message.str());
    }
    percentile = fraction;
}

int QHistogramWidget::binOf(double v) const
{
    const double step = xValues[1] - xValues[0];
    const double index = step > 0 ? (v - xValues[0]) / step : 0.0;
    // Rounding of the positions can put a value on the last position one bin further.
    const double last = static_cast<double>(xValues.size() - 1);
    return static_cast<int>(std::clamp(std::isnan(index) ? 0.0 : std::trunc(index), 0.0, last));
}

void QHistogramWidget::onNewData(std::pair<QList<double>, QList<double>> xySet)
{
    if (xySet.first.size() != xySet.second.size()) {
        const std::string message = "Display data size doesn't match.";
        logger::logAndThrow<OutOfRange>(LOGGER_NAME, logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    if (xySet.first.size() < 2) {
        // One position gives no bin width: nothing can be looked up in such data.
        sarnikuiLogger()->warn(logger::located(ZV_HERE, "Histogram data with fewer than 2 positions ignored."));
        return;
    }
    xValues = std::move(xySet.first);
    yValues = std::move(xySet.second);
    adaptToData();
    updateCurve();
}

void QHistogramWidget::adaptToData()
{
    const double first = xValues.first();
    const double last = xValues.last();
    ui->histogram->setBottomRange(first, last);
    ui->histogram->setLowMarker(first);
    ui->histogram->setHighMarker(last);

    const double step = xValues[1] - xValues[0];
    // Equal positions give no step: the previous decimals stay.
    if (step > 0)
        decimals = decimalsOf(step);
    for (QDoubleSpinBox* box : {ui->valueSpinBox, ui->lowBoundSpinBox, ui->highBoundSpinBox}) {
        box->setDecimals(decimals);
        box->setMinimum(first);
        box->setMaximum(last);
        box->setSingleStep(step);
    }
    ui->valueSpinBox->setValue(first);
    ui->lowBoundSpinBox->setValue(first);
    ui->highBoundSpinBox->setValue(last);
}

double QHistogramWidget::plottedCount(int bin) const
{
    const double count = yValues[bin];
    if (!logScale)
        return count;
    return count > 0 ? std::log10(count) : 0.0;
}

void QHistogramWidget::updateCurve()
{
    QVector<double> counts(yValues.size());
    for (int i = 0; i < yValues.size(); ++i)
        counts[i] = plottedCount(i);
    ui->histogram->setCurve(xValues, counts);
    ui->histogram->replot(QCustomPlot::rpQueuedReplot);
    updateValueMarker(ui->valueSpinBox->value());
}

void QHistogramWidget::setHistogramAsLog10(bool value)
{
    logScale = value;
    updateCurve();
}

void QHistogramWidget::updateValueMarker(double v)
{
    const int bin = binOf(v);
    const double height = plottedCount(bin);
    HistogramPlot* plot = ui->histogram;
    const double lower = plot->leftLower();
    valueSymbolHeight = static_cast<int>(2.0 * (plot->leftToPixel(lower) - plot->leftToPixel(lower + height)));
    plot->setValueMarker(xValues[bin], height);
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void QHistogramWidget::onTrackedMouse(QPointF point)
{
    const double x = static_cast<float>(point.x());
    if (x < xValues.first() || x > xValues.last())
        return;
    const double b = xValues[binOf(x)];
    ui->valueSpinBox->setValue(b);
    updateValueMarker(b);
}

void QHistogramWidget::onDraggedBound(QPointF point)
{
    const double x = static_cast<float>(point.x());
    if (x < xValues.first() || x > xValues.last())
        return;
    HistogramPlot* plot = ui->histogram;
    plot->setCursor(Qt::SizeHorCursor);
    const double b = xValues[binOf(x)];
    if (std::abs(plot->lowMarker() - x) <= std::abs(plot->highMarker() - x)) {
        plot->setLowMarker(b);
        ui->lowBoundSpinBox->setValue(b);
        ui->highBoundSpinBox->setMinimum(b);
    } else {
        plot->setHighMarker(b);
        ui->highBoundSpinBox->setValue(b);
        ui->lowBoundSpinBox->setMaximum(b);
    }
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void QHistogramWidget::mouseReleaseEvent(QMouseEvent* event)
{
    ui->histogram->setCursor(Qt::ArrowCursor);
    Widget::mouseReleaseEvent(event);
}

void QHistogramWidget::computeAutoBounds()
{
    const int n = static_cast<int>(yValues.size());
    std::vector<double> cumulative(static_cast<std::size_t>(n));
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += yValues[i];
        cumulative[static_cast<std::size_t>(i)] = sum;
    }
    const double total = cumulative.back();
    const double a = percentile * total;
    int j = 0;
    while (j < n - 1 && a > cumulative[static_cast<std::size_t>(j)])
        ++j;
    const double u = static_cast<double>(static_cast<long long>(total - a));
    // The scan stops at the lower index: when even the first bins exceed u, both bounds meet there.
    int i = n - 1;
    while (i > j && cumulative[static_cast<std::size_t>(i)] > u)
        --i;
    ui->lowBoundSpinBox->setValue(xValues[j]);
    ui->highBoundSpinBox->setValue(xValues[i]);
}

} // namespace zv::sarnikui::postpro
