// The background-subtraction and edge-preserving filter tools: what their buttons send, the
// threshold box after the stage's data ranges, the ranges label only once estimated, the Otsu
// estimate on the acquisition's two populations against OpenCV, the locked buttons until the stage
// reports, and the pictures of the refractive-index tab and of its display after a subtraction step.

#include "PostProcessingWorld.h"

#include <sarnikui/widgets/postprocessing/Container.h>
#include <sarnikui/widgets/postprocessing/HistogramPlot.h>
#include <sarnikui/widgets/postprocessing/QBackgroundSubtractionWidget.h>
#include <sarnikui/widgets/postprocessing/QEdgePreservingFilterWidget.h>
#include <sarnikui/widgets/postprocessing/QFoldableWidget.h>
#include <sarnikui/widgets/postprocessing/QHistogramWidget.h>
#include <sarnikui/widgets/postprocessing/QProcessingDisplay.h>
#include <sarnikui/widgets/postprocessing/Tab.h>

#include <processing/ppmgmt/BackgroundSubtraction.h>
#include <processing/ppmgmt/Display.h>
#include <processing/ppmgmt/DisplayRI.h>
#include <processing/ppmgmt/EdgePreservingFilter.h>
#include <processing/ppmgmt/Pipeline.h>
#include <testsupport/Screenshot.h>
#include <zvtools/ColorMap.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace zv::sarnikui::test {
namespace {

using namespace postpro;
using RIRange = algochain::parameters::ValRange<float2>;

QDoubleSpinBox* doubleBox(const QWidget& widget, const char* name)
{
    return child<QDoubleSpinBox>(widget, name);
}

QPushButton* button(const QWidget& widget, const char* name)
{
    return child<QPushButton>(widget, name);
}

/// Enabled state and text of each of the named buttons, as "name:on:text" or "name:off:text".
std::string buttons(const QWidget& widget, std::initializer_list<const char*> names)
{
    std::string text;
    for (const char* name : names) {
        const QPushButton* b = button(widget, name);
        text +=
            std::string(text.empty() ? "" : " ") + name + (b->isEnabled() ? ":on:" : ":off:") + b->text().toStdString();
    }
    return text;
}

/// The smoothing kernel of the default size 7 is deeper than the acquisition's 8 planes.
constexpr int FILTER_SIZE = 3;

const std::initializer_list<const char*> BS_BUTTONS{"applyButton", "estimateButton", "previewButton"};

TEST(BackgroundSubtractionWidgetTest, SettingsComeFromTheThresholdsInTheGradientRange)
{
    QBackgroundSubtractionWidget widget(RI_CONTENT, nullptr);
    EXPECT_EQ(widget.title(), "Background Subtraction");
    struct Case
    {
        double percent;
        double gradientMax;
        double lower;
        double threshold;
        float gradientThreshold;
    };
    for (const Case& c : {Case{50, 0.04, 1.33, 1.35, 0.02f}, Case{0, 0.04, 1.33, 1.36, 0.0f},
                          Case{100, 0.05, 1.34, 1.40, 0.05f}, Case{25, 0.08, 1.33, 1.33, 0.02f}}) {
        SCOPED_TRACE(c.percent);
        widget.onInitPostProcessing(c.lower, 1.40, 0.0, c.gradientMax);
        doubleBox(widget, "thrGSpinBox")->setValue(c.percent);
        doubleBox(widget, "thrISpinBox")->setValue(c.threshold);
        const RIRange settings = widget.riSettings();
        EXPECT_EQ(settings.first.x, static_cast<float>(c.lower));
        EXPECT_EQ(settings.first.y, static_cast<float>(c.threshold));
        EXPECT_EQ(settings.second.x, 0.0f);
        EXPECT_FLOAT_EQ(settings.second.y, c.gradientThreshold);
        EXPECT_EQ(settings.filterSize, 7);
    }
    // Thresholds set by hand are no estimate; once one is done the label follows the boxes.
    QLabel* range = child<QLabel>(widget, "rangeLabel");
    EXPECT_EQ(range->text().toStdString(), "No estimate yet: press Estimate to find the background's ranges.");
    emit static_cast<postprocessing::BackgroundSubtraction*>(widget.postProcessing())->estimationDone();
    EXPECT_EQ(range->text().toStdString(), "Ranges: IG = [0; 0.02) and RI = [1.33; 1.33)");
    doubleBox(widget, "thrGSpinBox")->setValue(50);
    EXPECT_EQ(range->text().toStdString(), "Ranges: IG = [0; 0.04) and RI = [1.33; 1.33)");
}

TEST(BackgroundSubtractionWidgetTest, DataRangesSetTheThresholdBox)
{
    QBackgroundSubtractionWidget widget(RI_CONTENT, nullptr);
    QDoubleSpinBox* threshold = doubleBox(widget, "thrISpinBox");
    auto* stage = static_cast<postprocessing::BackgroundSubtraction*>(widget.postProcessing());

    emit stage->initPostProcessing(1.33, 1.40, 0.0, 0.05);
    EXPECT_EQ(threshold->decimals(), 4);
    EXPECT_DOUBLE_EQ(threshold->minimum(), 1.33);
    EXPECT_DOUBLE_EQ(threshold->maximum(), 1.40);
    EXPECT_DOUBLE_EQ(threshold->singleStep(), (1.40 - 1.33) / 255);
    emit stage->gradThresholdChanged(0.01);
    EXPECT_DOUBLE_EQ(doubleBox(widget, "thrGSpinBox")->value(), 20.0);
    emit stage->intensityThresholdChanged(1.3612);
    EXPECT_DOUBLE_EQ(threshold->value(), 1.3612);

    // An empty range keeps the decimals, the step and the gradient range.
    emit stage->initPostProcessing(1.35, 1.35, 0.02, 0.02);
    EXPECT_EQ(threshold->decimals(), 4);
    EXPECT_DOUBLE_EQ(threshold->singleStep(), (1.40 - 1.33) / 255);
    EXPECT_DOUBLE_EQ(threshold->minimum(), 1.35);
    EXPECT_DOUBLE_EQ(threshold->maximum(), 1.35);
    emit stage->gradThresholdChanged(0.01);
    EXPECT_DOUBLE_EQ(doubleBox(widget, "thrGSpinBox")->value(), 20.0);

    // The fluorescence stage always reports 0 to 255.
    QBackgroundSubtractionWidget fluo(fluoContent(FluoChannel::DAPI), nullptr);
    QDoubleSpinBox* intensity = doubleBox(fluo, "thrISpinBox");
    EXPECT_EQ(child<QLabel>(fluo, "rangeLabel")->text().toStdString(),
              "No estimate yet: press Estimate to find the background's range.");
    EXPECT_EQ(child<QLabel>(fluo, "thrILabel")->text(), "Intensity (I) lower than:");
    fluo.onInitPostProcessing(0, 255, 0, 0);
    EXPECT_EQ(intensity->decimals(), 0);
    EXPECT_EQ(intensity->maximum(), 255);
    EXPECT_EQ(intensity->singleStep(), 1);
    for (const char* name : {"thrGLabel", "thrGSpinBox", "percentLabel", "filterSizeLabel", "filterSizeSpinBox"})
        EXPECT_TRUE(child<QWidget>(fluo, name)->isHidden()) << name;
    intensity->setValue(40);
    const auto settings = fluo.intensitySettings();
    EXPECT_EQ(settings.first, 0);
    EXPECT_EQ(settings.second, 40);
    EXPECT_EQ(settings.filterSize, 7);
    emit static_cast<postprocessing::BackgroundSubtraction*>(fluo.postProcessing())->estimationDone();
    EXPECT_EQ(child<QLabel>(fluo, "rangeLabel")->text().toStdString(), "Range: I = [0; 40)");
}

/// The refractive-index tab of a window with the given tools, the histogram on the acquisition's range.
class RiTabTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useApplicationLook();
        pipeline = &resetPipeline(RI_CONTENT);
        const framedata::RIVol volume = bimodalVolume();
        low = volume.annotations().minRIValue().value();
        high = volume.annotations().maxRIValue().value();
    }

    void open(const std::set<Definitions::PostProcessingType>& tools, QSize size = QSize(960, 540))
    {
        container = std::make_unique<Container>(manager(), nullptr);
        container->resize(size);
        container->setContentSet({RI_CONTENT});
        container->setProcessingSet(tools);
        container->setColorMap(&ColorMap::GRAYSCALE);
        container->setGlobalRiMinMax(low, high);
        // The acquisition's volumes have 8 planes: show the fourth.
        emit container->zSliceChanged(4 - postprocessing::DisplayRI::BASE_SLICE);
        tab = qobject_cast<Tab*>(container->widget(0));
        ASSERT_TRUE(showAndExpose(*container));
    }

    void TearDown() override
    {
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    template <class T>
    T* tool() const
    {
        for (const auto& pair : tab->toolList())
            if (auto* widget = dynamic_cast<T*>(pair.second))
                return widget;
        ADD_FAILURE() << "no such tool";
        return nullptr;
    }

    void unfold(QFoldableWidget* section)
    {
        QSignalSpy finished(&section->animation(), &QAbstractAnimation::finished);
        QTest::mouseClick(&section->titleButton(), Qt::LeftButton);
        ASSERT_TRUE(finished.wait(10000));
    }

    postprocessing::Pipeline* pipeline = nullptr;
    std::unique_ptr<Container> container;
    Tab* tab = nullptr;
    double low = 0;
    double high = 0;
};

TEST_F(RiTabTest, EstimateFindsOtsusThresholdOfTheTwoPopulations)
{
    open({Definitions::BackgroundSubtraction});
    QBackgroundSubtractionWidget* widget = tool<QBackgroundSubtractionWidget>();
    QDoubleSpinBox* threshold = doubleBox(*widget, "thrISpinBox");
    // The box starts on Qt's default range 0 to 99.99; the stage's ranges start at the minimum index.
    ASSERT_TRUE(waitFor([&] { return threshold->minimum() > 1.0; }));
    EXPECT_NEAR(threshold->minimum(), low, 1e-4);
    EXPECT_NEAR(threshold->maximum(), high, 1e-4);

    // What the buttons look like while the stage estimates.
    std::string during;
    QObject::connect(widget->postProcessing(), SIGNAL(intensityThresholdChanged(double)), widget, SLOT(update()));
    QObject::connect(static_cast<postprocessing::BackgroundSubtraction*>(widget->postProcessing()),
                     &postprocessing::BackgroundSubtraction::intensityThresholdChanged, widget,
                     [&] { during = buttons(*widget, BS_BUTTONS); });
    QSignalSpy estimated(widget->postProcessing(), SIGNAL(estimationDone()));
    QTest::mouseClick(button(*widget, "estimateButton"), Qt::LeftButton);
    ASSERT_TRUE(estimated.count() > 0 || estimated.wait(30000));
    EXPECT_EQ(during, "applyButton:off:Apply estimateButton:off:Estimating previewButton:off:Preview");
    EXPECT_EQ(buttons(*widget, BS_BUTTONS), "applyButton:on:Apply estimateButton:on:Estimate previewButton:on:Preview");

    // Otsu's threshold of the same voxels on 256 levels over the volume's range, by OpenCV.
    const framedata::RIVol volume = bimodalVolume();
    const int count = PP_SLICES * PP_SIDE * PP_SIDE;
    const double bin = (high - low) / 255.0;
    cv::Mat levels(PP_SLICES * PP_SIDE, PP_SIDE, CV_8U);
    for (int i = 0; i < count; ++i)
        levels.data[i] = static_cast<unsigned char>(
            std::clamp(static_cast<int>((volume.data()[i] - low) / (high - low) * 256.0), 0, 255));
    cv::Mat binary;
    const double level = cv::threshold(levels, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const double reference = low + (level + 0.5) * bin;
    const double shown = std::pow(10.0, -threshold->decimals());
    EXPECT_NEAR(threshold->value(), reference, bin + shown / 2);
    EXPECT_GT(threshold->value(), 1.345);
    EXPECT_LT(threshold->value(), 1.365);
    EXPECT_GT(doubleBox(*widget, "thrGSpinBox")->value(), 0.0);
}

TEST_F(RiTabTest, TheRangesShowOnlyOnceEstimated)
{
    open({Definitions::BackgroundSubtraction});
    QBackgroundSubtractionWidget* widget = tool<QBackgroundSubtractionWidget>();
    QDoubleSpinBox* threshold = doubleBox(*widget, "thrISpinBox");
    QLabel* range = child<QLabel>(*widget, "rangeLabel");
    const std::string none = "No estimate yet: press Estimate to find the background's ranges.";
    // The stage's data ranges alone put both thresholds on their minimum: empty ranges.
    ASSERT_TRUE(waitFor([&] { return threshold->minimum() > 1.0; }));
    EXPECT_TRUE(range->isVisible());
    EXPECT_EQ(range->text().toStdString(), none);
    threshold->setValue(1.355);
    EXPECT_EQ(range->text().toStdString(), none);

    QSignalSpy estimated(widget->postProcessing(), SIGNAL(estimationDone()));
    QTest::mouseClick(button(*widget, "estimateButton"), Qt::LeftButton);
    ASSERT_TRUE(estimated.count() > 0 || estimated.wait(30000));
    // The ranges from each minimum to the estimated thresholds, neither empty.
    const QRegularExpression ranges(R"(^Ranges: IG = \[(\S+); (\S+)\) and RI = \[(\S+); (\S+)\)$)");
    const QRegularExpressionMatch shown = ranges.match(range->text());
    ASSERT_TRUE(shown.hasMatch()) << range->text().toStdString();
    EXPECT_LT(shown.captured(1).toDouble(), shown.captured(2).toDouble());
    EXPECT_NEAR(shown.captured(3).toDouble(), low, 1e-4);
    EXPECT_DOUBLE_EQ(shown.captured(4).toDouble(), threshold->value());
    EXPECT_GT(threshold->value(), 1.345);

    // Then the label follows the boxes.
    threshold->setValue(1.35);
    EXPECT_TRUE(range->text().endsWith("; 1.35)")) << range->text().toStdString();
}

TEST_F(RiTabTest, ApplyLocksTheButtonsUntilTheStepIsComputedAndAddsIt)
{
    open({Definitions::BackgroundSubtraction});
    QBackgroundSubtractionWidget* widget = tool<QBackgroundSubtractionWidget>();
    QDoubleSpinBox* threshold = doubleBox(*widget, "thrISpinBox");
    // The box starts on Qt's default range 0 to 99.99; the stage's ranges start at the minimum index.
    ASSERT_TRUE(waitFor([&] { return threshold->minimum() > 1.0; }));
    threshold->setValue(1.355);
    doubleBox(*widget, "thrGSpinBox")->setValue(50);
    child<QSpinBox>(*widget, "filterSizeSpinBox")->setValue(FILTER_SIZE);
    const RIRange sent = widget->riSettings();

    QTest::mouseClick(button(*widget, "previewButton"), Qt::LeftButton);
    EXPECT_EQ(buttons(*widget, BS_BUTTONS),
              "applyButton:off:Apply estimateButton:off:Estimate previewButton:off:Computing");
    ASSERT_TRUE(waitFor([&] { return button(*widget, "previewButton")->isEnabled(); }));
    EXPECT_EQ(pipeline->currentStepIndex(), 0);

    QTest::mouseClick(button(*widget, "applyButton"), Qt::LeftButton);
    EXPECT_EQ(buttons(*widget, BS_BUTTONS),
              "applyButton:off:Applying estimateButton:off:Estimate previewButton:off:Preview");
    ASSERT_TRUE(waitFor([&] { return button(*widget, "applyButton")->isEnabled(); }));
    EXPECT_EQ(buttons(*widget, BS_BUTTONS), "applyButton:on:Apply estimateButton:on:Estimate previewButton:on:Preview");
    ASSERT_EQ(pipeline->currentStepIndex(), 1);
    const auto step = pipeline->chain().stepByName("1");
    const RIRange stored = boost::any_cast<RIRange>(pipeline->chain().stepParameter(step));
    EXPECT_TRUE(stored == sent) << stored.first.x << " " << stored.first.y << " " << stored.second.x << " "
                                << stored.second.y << " " << stored.filterSize << " sent " << sent.first.x << " "
                                << sent.first.y << " " << sent.second.x << " " << sent.second.y << " "
                                << sent.filterSize;
}

TEST(EdgePreservingFilterWidgetTest, ParametersFollowTheControls)
{
    QEdgePreservingFilterWidget widget(RI_CONTENT, nullptr);
    EXPECT_EQ(widget.title(), "Edge Preserving Filter");
    struct Case
    {
        int t;
        double k;
        bool regularised;
        QEdgePreservingFilterWidget::Parameters expected;
    };
    const Case cases[] = {
        {10, 15, false, {10, 0.015f, 0.0f}},
        {100, 100, true, {100, 0.1f, 1.0f}},
        {1, 1, false, {1, 0.001f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        child<QSpinBox>(widget, "tSpinBox")->setValue(c.t);
        doubleBox(widget, "kSpinBox")->setValue(c.k);
        child<QCheckBox>(widget, "regCheckBox")->setChecked(c.regularised);
        const auto p = widget.parameters();
        EXPECT_EQ(p.t, c.expected.t);
        EXPECT_EQ(p.percent, c.expected.percent);
        EXPECT_EQ(p.sigma, c.expected.sigma);
    }
}

TEST(EdgePreservingFilterWidgetTest, TheDefaultsAreTenIterationsAndFifteenThousandths)
{
    QEdgePreservingFilterWidget widget(fluoContent(FluoChannel::DAPI), nullptr);
    const auto p = widget.parameters();
    EXPECT_EQ(p.t, 10);
    EXPECT_EQ(p.percent, 0.015f);
    EXPECT_EQ(p.sigma, 0.0f);
}

TEST_F(RiTabTest, FilterControlsStayLockedUntilTheStageResetsThem)
{
    open({Definitions::EdgePreservingFilter});
    QEdgePreservingFilterWidget* widget = tool<QEdgePreservingFilterWidget>();
    auto locked = [&] {
        std::string state;
        for (const char* name : {"applyButton", "computeButton", "kSpinBox", "tSpinBox", "regCheckBox"})
            state += child<QWidget>(*widget, name)->isEnabled() ? "1" : "0";
        return state;
    };
    QSignalSpy resets(widget->postProcessing(), SIGNAL(resetPostProcessingUi()));

    QTest::mouseClick(button(*widget, "computeButton"), Qt::LeftButton);
    EXPECT_EQ(locked(), "00001");
    EXPECT_EQ(button(*widget, "computeButton")->text(), "Computing");
    QTest::mouseClick(child<QCheckBox>(*widget, "regCheckBox"), Qt::LeftButton);
    EXPECT_TRUE(child<QCheckBox>(*widget, "regCheckBox")->isChecked());
    ASSERT_TRUE(waitFor([&] { return locked() == "11111"; }));
    EXPECT_GE(resets.count(), 1);
    EXPECT_EQ(button(*widget, "computeButton")->text(), "Preview");

    QTest::mouseClick(button(*widget, "applyButton"), Qt::LeftButton);
    EXPECT_EQ(locked(), "00001");
    EXPECT_EQ(button(*widget, "applyButton")->text(), "Applying");
    ASSERT_TRUE(waitFor([&] { return locked() == "11111"; }));
    EXPECT_EQ(button(*widget, "applyButton")->text(), "Apply");
    EXPECT_EQ(button(*widget, "computeButton")->text(), "Preview");
    EXPECT_EQ(pipeline->currentStepIndex(), 1);
}

TEST_F(RiTabTest, PictureOfTheTabWithItsHistogramAfterEstimate)
{
    open({Definitions::Histogram, Definitions::BackgroundSubtraction}, QSize(1100, 760));
    QHistogramWidget* histogram = tool<QHistogramWidget>();
    QBackgroundSubtractionWidget* subtraction = tool<QBackgroundSubtractionWidget>();
    QDoubleSpinBox* high = doubleBox(*histogram, "highBoundSpinBox");
    ASSERT_TRUE(waitFor([&] { return high->minimum() > 1.0 && high->value() > 1.3; }));
    QDoubleSpinBox* threshold = doubleBox(*subtraction, "thrISpinBox");
    // The box starts on Qt's default range 0 to 99.99; the stage's ranges start at the minimum index.
    ASSERT_TRUE(waitFor([&] { return threshold->minimum() > 1.0; }));
    auto* display = child<QProcessingDisplay>(*tab, "displayWidget");
    ASSERT_TRUE(waitFor([&] { return !display->embedded()->composeImage().isNull(); }));

    unfold(tab->findChildren<QFoldableWidget*>().first());
    QTest::mouseClick(button(*histogram, "autoButton"), Qt::LeftButton);
    QSignalSpy estimated(subtraction->postProcessing(), SIGNAL(estimationDone()));
    QTest::mouseClick(button(*subtraction, "estimateButton"), Qt::LeftButton);
    ASSERT_TRUE(estimated.count() > 0 || estimated.wait(30000));
    EXPECT_GT(histogram->lowMarkerPosition(), low);
    EXPECT_LT(histogram->highMarkerPosition(), this->high);
    QCoreApplication::sendPostedEvents();
    histogram->plot()->replot();
    EXPECT_TRUE(zv::test::matchesScreenshot(tab->grab().toImage(), screen("postprocessing-ri-tab.png")));
}

TEST_F(RiTabTest, PictureOfTheDisplayAfterOneSubtractionStep)
{
    // No tools: no stage previews into the display while the picture is made.
    open({});
    auto* view = child<QProcessingDisplay>(*tab, "displayWidget");
    ASSERT_TRUE(waitFor([&] { return !view->embedded()->composeImage().isNull(); }));
    int pre = 0, post = 0;
    QObject::connect(tab->displayStage(), &postprocessing::Display::preProcessedImage, tab, [&] { ++pre; });
    QObject::connect(tab->displayStage(), &postprocessing::Display::postProcessedImage, tab, [&] { ++post; });

    // The step the tool's "Apply" appends, with the tool's own settings.
    QBackgroundSubtractionWidget settings(RI_CONTENT, nullptr);
    settings.onInitPostProcessing(low, high, 0.0, 0.1);
    doubleBox(settings, "thrISpinBox")->setValue(1.355);
    doubleBox(settings, "thrGSpinBox")->setValue(60);
    child<QSpinBox>(settings, "filterSizeSpinBox")->setValue(FILTER_SIZE);
    pipeline->onInsertStep(processing::StepIdentifier::RIBackgroundSubtraction, boost::any(settings.riSettings()));
    ASSERT_EQ(pipeline->currentStepIndex(), 1);
    ASSERT_TRUE(waitFor([&] { return pre > 0; }));

    // The processed side: the volume before the step, as a stage's preview reaches the display.
    tab->displayStage()->onPostProcessedData(boost::any(bimodalVolume()));
    ASSERT_TRUE(waitFor([&] { return post > 0; }));
    EXPECT_EQ(view->embedded()->currentSplitPosition(), 0.5f);
    EXPECT_TRUE(
        zv::test::matchesScreenshot(view->grab().toImage(), screen("postprocessing-display-after-subtraction.png")));
}

} // namespace
} // namespace zv::sarnikui::test
