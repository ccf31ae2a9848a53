// The histogram tool: automatic bounds, decimals after the bin step, drags and hovers on the
// plot, "Apply" and the bounds it resets, the log scale, the recolour of a channel's curve inside
// the window, and the refused inputs.

#include "PostProcessingWorld.h"

#include <sarnikui/widgets/postprocessing/Container.h>
#include <sarnikui/widgets/postprocessing/HistogramPlot.h>
#include <sarnikui/widgets/postprocessing/QHistogramWidget.h>
#include <sarnikui/widgets/postprocessing/Tab.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv::sarnikui::test {
namespace {

using namespace postpro;
using Bounds = std::pair<double, double>;

QList<double> positions(int n, double first = 0.0, double step = 1.0)
{
    QList<double> x;
    for (int i = 0; i < n; ++i)
        x.append(first + step * i);
    return x;
}

class HistogramWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useApplicationLook();
        widget = std::make_unique<QHistogramWidget>(RI_CONTENT, nullptr);
        widget->resize(557, 428);
        ASSERT_TRUE(showAndExpose(*widget));
        QObject::connect(widget.get(), &QHistogramWidget::newBounds,
                         [this](Bounds b) { events.push_back("newBounds " + text(b)); });
        QObject::connect(widget.get(), &QHistogramWidget::applyHistogram,
                         [this](Bounds b) { events.push_back("applyHistogram " + text(b)); });
    }

    static std::string text(Bounds b) { return QString("%1 %2").arg(b.first).arg(b.second).toStdString(); }

    QDoubleSpinBox* box(const char* name) const { return child<QDoubleSpinBox>(*widget, name); }
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(*widget, name), Qt::LeftButton); }
    void drag(double x) { QMetaObject::invokeMethod(widget.get(), "onDraggedBound", Q_ARG(QPointF, QPointF(x, 0))); }
    void hover(double x) { QMetaObject::invokeMethod(widget.get(), "onTrackedMouse", Q_ARG(QPointF, QPointF(x, 0))); }

    std::unique_ptr<QHistogramWidget> widget;
    std::vector<std::string> events;
};

TEST_F(HistogramWidgetTest, AutoBoundsCutTheTailsOfTheCounts)
{
    struct Case
    {
        const char* name;
        QList<double> counts;
        double low;
        double high;
    };
    const Case cases[] = {
        {"a peak in the middle", {0, 10, 980, 10, 0}, 1, 2},
        {"all zeros", {0, 0, 0, 0, 0}, 0, 4},
        {"everything in the first bin", {1000, 0, 0, 0, 0}, 0, 0},
        {"everything in the last bin", {0, 0, 0, 0, 1000}, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        widget->onNewData({positions(5), c.counts});
        click("autoButton");
        EXPECT_EQ(box("lowBoundSpinBox")->value(), c.low);
        EXPECT_EQ(box("highBoundSpinBox")->value(), c.high);
        EXPECT_EQ(widget->lowMarkerPosition(), c.low);
        EXPECT_EQ(widget->highMarkerPosition(), c.high);
    }

    // A single position gives no bin width: the data are ignored and the bounds stay.
    widget->onNewData({positions(5), {0, 10, 980, 10, 0}});
    click("autoButton");
    widget->onNewData({{1.35}, {1000}});
    click("autoButton");
    EXPECT_EQ(box("lowBoundSpinBox")->value(), 1);
    EXPECT_EQ(box("highBoundSpinBox")->value(), 2);
    EXPECT_EQ(box("highBoundSpinBox")->maximum(), 4);
}

TEST_F(HistogramWidgetTest, DecimalsAndStepFollowThePositions)
{
    struct Case
    {
        double step;
        int decimals;
    };
    for (const Case c : {Case{1.0, 0}, Case{0.001, 3}, Case{10.0, 1}, Case{0.0002, 4}}) {
        SCOPED_TRACE(c.step);
        widget->onNewData({positions(256, 1.3, c.step), QList<double>(256, 1.0)});
        for (const char* name : {"valueSpinBox", "lowBoundSpinBox", "highBoundSpinBox"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(box(name)->decimals(), c.decimals);
            EXPECT_NEAR(box(name)->singleStep(), c.step, c.step * 1e-9);
            EXPECT_NEAR(box(name)->minimum(), 1.3, std::pow(10.0, -c.decimals));
            EXPECT_NEAR(box(name)->maximum(), 1.3 + 255 * c.step, std::pow(10.0, -c.decimals));
        }
        EXPECT_NEAR(box("highBoundSpinBox")->value(), 1.3 + 255 * c.step, std::pow(10.0, -c.decimals));
    }
}

TEST_F(HistogramWidgetTest, ADragMovesTheNearerMarkerAndATieMovesTheLowerOne)
{
    widget->onNewData({positions(11), QList<double>(11, 5.0)});
    events.clear();
    drag(5.0); // half-way between 0 and 10
    EXPECT_EQ(widget->lowMarkerPosition(), 5.0);
    EXPECT_EQ(box("lowBoundSpinBox")->value(), 5.0);
    EXPECT_EQ(box("highBoundSpinBox")->minimum(), 5.0);
    EXPECT_EQ(events, (std::vector<std::string>{"newBounds 5 10"}));

    drag(8.7); // nearer the upper marker, taken to its bin's position
    EXPECT_EQ(widget->highMarkerPosition(), 8.0);
    EXPECT_EQ(box("highBoundSpinBox")->value(), 8.0);
    EXPECT_EQ(box("lowBoundSpinBox")->maximum(), 8.0);

    // Outside the positions nothing moves.
    events.clear();
    drag(-0.5);
    drag(10.5);
    hover(11.0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(widget->lowMarkerPosition(), 5.0);
    EXPECT_EQ(widget->highMarkerPosition(), 8.0);

    // A real press on the plot near the upper marker.
    HistogramPlot* plot = widget->plot();
    plot->replot();
    const QPoint at(static_cast<int>(plot->bottomToPixel(9.2)), plot->height() / 2);
    QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(plot->cursor().shape(), Qt::SizeHorCursor);
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(widget->highMarkerPosition(), 9.0);
    EXPECT_EQ(plot->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(HistogramWidgetTest, TheBinLookupStaysWithinTheBins)
{
    // Positions 1.30, 1.31, ... 1.34 are not exact in binary: a value on the last one, or rounded
    // just past it, must still find the last bin.
    QList<double> x;
    for (int i = 0; i < 5; ++i)
        x.append(1.30 + 0.01 * i);
    widget->onNewData({x, {1, 2, 3, 4, 5}});
    struct Case
    {
        double value;
        int bin;
    };
    for (const Case c :
         {Case{1.30, 0}, Case{1.3149, 1}, Case{x.last(), 4}, Case{x.last() + 1e-9, 4}, Case{1.40, 4}, Case{1.20, 0}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(widget->binOf(c.value), c.bin);
    }
    box("valueSpinBox")->setValue(1.34);
    EXPECT_EQ(child<QLabel>(*widget, "noPixelsLabel")->text(), "5");
    EXPECT_EQ(widget->valueMarkerPosition(), x.last());
}

TEST_F(HistogramWidgetTest, HoverShowsTheBinAndItsCount)
{
    widget->onNewData({positions(5, 0.0, 2.0), {0, 10, 980, 10, 0}});
    hover(4.9);
    EXPECT_EQ(box("valueSpinBox")->value(), 4.0);
    EXPECT_EQ(widget->valueMarkerPosition(), 4.0);
    EXPECT_EQ(child<QLabel>(*widget, "noPixelsLabel")->text(), "980");
    EXPECT_GT(widget->valueMarkerHeight(), 0);

    // In log scale an empty bin is plotted at 0: its marker has no height.
    hover(0.5);
    EXPECT_EQ(child<QLabel>(*widget, "noPixelsLabel")->text(), "0");
    EXPECT_EQ(widget->valueMarkerHeight(), 0);

    // A small bin beside the peak stands much lower in linear scale than in log scale.
    hover(2.0);
    const int logHeight = widget->valueMarkerHeight();
    QTest::mouseClick(child<QRadioButton>(*widget, "linearRadioButton"), Qt::LeftButton);
    hover(2.0);
    EXPECT_GT(logHeight, 4 * widget->valueMarkerHeight());
}

TEST_F(HistogramWidgetTest, ApplyEmitsTheBoundsThenResetsThemToTheFullRange)
{
    widget->onNewData({positions(5), {0, 10, 980, 10, 0}});
    click("autoButton");
    events.clear();
    click("applyButton");
    EXPECT_EQ(events, (std::vector<std::string>{"applyHistogram 1 2", "newBounds 0 2", "newBounds 0 4"}));

    // A bound already at its end emits nothing.
    drag(1.0);
    events.clear();
    click("applyButton");
    EXPECT_EQ(events, (std::vector<std::string>{"applyHistogram 1 4", "newBounds 0 4"}));
}

TEST_F(HistogramWidgetTest, RefusedInputsAreLoggedAndThrown)
{
    zv::test::LogCapture log;
    widget->onNewData({positions(5), {0, 10, 980, 10, 0}});
    EXPECT_THROW(widget->onNewData({positions(3), {1, 2}}), OutOfRange);
    EXPECT_TRUE(log.contains("Display data size doesn't match."));
    EXPECT_EQ(box("highBoundSpinBox")->maximum(), 4);

    struct Case
    {
        double fraction;
        std::string what;
    };
    for (const Case& c : {Case{-0.5, "Negative percentil : -0.5"}, Case{1.5, "Greater then 1 percentil : 1.5"}}) {
        SCOPED_TRACE(c.what);
        try {
            widget->setPercentile(c.fraction);
            ADD_FAILURE() << "no exception";
        } catch (const LogicError& error) {
            EXPECT_EQ(error.what(), c.what);
        }
    }
    // The fraction stayed 0.0005.
    click("autoButton");
    EXPECT_EQ(box("lowBoundSpinBox")->value(), 1);
    widget->setPercentile(0.2);
    widget->onNewData({positions(5), {100, 100, 100, 100, 100}});
    click("autoButton");
    EXPECT_EQ(box("lowBoundSpinBox")->value(), 0);
    EXPECT_EQ(box("highBoundSpinBox")->value(), 3);
}

TEST(HistogramRecolourTest, ARecolourOnlyTouchesItsOwnChannel)
{
    useApplicationLook();
    Container container(manager(), nullptr);
    container.setContentSet({RI_CONTENT, fluoContent(FluoChannel::DAPI), fluoContent(FluoChannel::RFP)});
    container.setProcessingSet({Definitions::Histogram});
    auto histogramOf = [&](int index) {
        return static_cast<QHistogramWidget*>(qobject_cast<Tab*>(container.widget(index))->toolList()[0].second);
    };
    const QPen ri = histogramOf(0)->curvePen();
    const QPen dapi = histogramOf(1)->curvePen();
    EXPECT_EQ(ri.color(), QColor(Qt::black));
    EXPECT_EQ(ri.width(), 2);
    EXPECT_EQ(dapi.color(), QColor(QString::fromStdString(fluoChannelColor(FluoChannel::DAPI))));

    emit container.fluoParamsChanged(StainColor(255, 0, 128), 40, FluoChannel::RFP);
    EXPECT_EQ(histogramOf(0)->curvePen(), ri);
    EXPECT_EQ(histogramOf(1)->curvePen(), dapi);
    EXPECT_EQ(histogramOf(2)->curvePen().color(), QColor(255, 0, 128));
    EXPECT_EQ(histogramOf(2)->curvePen().width(), 0);
    emit container.fluoParamsChanged(StainColor(0, 255, 0), 40, FluoChannel::INVALID);
    EXPECT_EQ(histogramOf(0)->curvePen(), ri);
}

} // namespace
} // namespace zv::sarnikui::test
