// The 2D slice view over stained planes of a synthetic sphere: the scale bar's table, the
// read-out and length texts, the brush's dabs and its double end signal, the z-step drag, the
// measuring line, the pixel read-out, wheel and right-drag zoom with the refused step, the
// modes' signals, the black empty view and two pictures.

#include "SarnikuiTestSupport.h"
#include "SlicePlanes.h"

#include <sarnikui/widgets/QImageVisualization.h>

#include <algochain/testing/GpuFixture.h>
#include <testsupport/Screenshot.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace zv::sarnikui {
namespace {

using Embed = QImageVisualizationEmbed;
using VoxelList = QList<std::array<int, 3>>;
const QString MU = QString(QChar(0x03BC)) + "m";

const framedata::StainedRIPlane& plane(int z)
{
    static std::map<int, framedata::StainedRIPlane> planes;
    auto found = planes.find(z);
    if (found == planes.end())
        found = planes.emplace(z, test::stainedSpherePlane(z)).first;
    return found->second;
}

TEST(ScaleBarTest, PicksTheFirstListedLengthOfAnEighthOfTheView)
{
    struct Case
    {
        int widget, image;
        double voxel;
        int steps;
        QString text;
        QRect rect;
    };
    const Case cases[] = {
        {512, 512, 1e-7, 0, "10" + MU, QRect(10, 487, 100, 15)},
        {512, 512, 1e-7, 600, "2" + MU, QRect(10, 487, 66, 15)},
        {512, 512, 1e-6, 0, "100" + MU, QRect(10, 487, 100, 15)},
        {512, 512, 5e-6, 0, "500" + MU, QRect(10, 487, 100, 15)},
        // Longer than the list: its last entry.
        {512, 512, 1e-5, 0, "500" + MU, QRect(10, 487, 50, 15)},
        {512, 512, 1e-9, 0, "0.1" + MU, QRect(10, 487, 100, 15)},
        {512, 1024, 1e-7, 0, "20" + MU, QRect(10, 487, 100, 15)},
        {256, 512, 1e-7, 1200, "1" + MU, QRect(10, 231, 55, 15)},
        {512, 512, 1e-7, 3000, "0.1" + MU, QRect(10, 487, 401, 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " steps " + std::to_string(c.steps));
        ImageViewport zoom;
        zoom.zoomSteps = c.steps;
        const ScaleBar bar = Embed::computeScaleBar(c.widget, c.image, c.voxel, zoom.factor());
        EXPECT_EQ(bar.text, c.text);
        EXPECT_EQ(bar.rect, c.rect);
        EXPECT_EQ(bar.textColor, QColor(Qt::black));
        EXPECT_EQ(bar.backgroundColor, QColor(Qt::white));
    }
}

TEST(ScaleBarTest, ReadOutAndLengthTexts)
{
    EXPECT_EQ(Embed::positionText(QPointF(12.5, 35.5), 126, 1e-7, 1e-7, 1e-7),
              "(1.25" + MU + ", 3.55" + MU + ", 12.6" + MU + ")");
    // Six significant digits at most.
    EXPECT_EQ(Embed::positionText(QPointF(1.0 / 3.0, 2.5), 0, 1e-6, 1e-6, 1e-6).left(9), "(0.333333");
    EXPECT_EQ(Embed::positionText(QPointF(0.5, 0.5), 0, 1e-7, 1e-7, 2e-7),
              "(0.05" + MU + ", 0.05" + MU + ", 0" + MU + ")");
    EXPECT_EQ(Embed::lengthText(10.0), "10.0" + MU);
    EXPECT_EQ(Embed::lengthText(14.14213), "14.1" + MU);
}

/// A 512 x 512 view showing plane 3 of the 512 x 512 x 8 sphere: one image pixel per widget
/// pixel at zoom step 0.
class SliceViewTest : public zv::test::GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        view.resize(512, 512);
        ASSERT_TRUE(test::showAndExpose(view));
        ASSERT_TRUE(test::waitFor([this] { return embed().size() == QSize(512, 512); }));
        view.newStainedRIPlane(plane(3));
    }

    Embed& embed() { return *view.embedded(); }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, at, embed().mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                          button == Qt::NoButton ? Qt::NoButton : held, modifiers);
        QCoreApplication::sendEvent(&embed(), &event);
    }

    void wheel(QPointF at, int delta)
    {
        QWheelEvent event(at, embed().mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&embed(), &event);
    }

    QImageVisualization view;
};

TEST_F(SliceViewTest, ThePlaneIsCopiedRowByRowWithItsRecord)
{
    const QImage* shown = embed().shownImage();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->size(), QSize(512, 512));
    EXPECT_EQ(shown->format(), QImage::Format_RGBA8888);
    const auto& source = plane(3);
    for (const QPoint p : {QPoint(0, 0), QPoint(256, 256), QPoint(511, 3), QPoint(7, 400)}) {
        unsigned int pixel = 0;
        std::memcpy(&pixel, shown->constScanLine(p.y()) + 4 * p.x(), 4);
        EXPECT_EQ(pixel, source.data()[p.y() * 512 + p.x()]) << p.x() << "," << p.y();
    }
    // The sphere is stained green over its grey.
    const QColor centre = shown->pixelColor(256, 256), medium = shown->pixelColor(5, 5);
    EXPECT_GT(centre.green(), centre.red());
    EXPECT_EQ(medium.red(), medium.green());
    // The bar is drawn on the picture: white at its left, the image right of it.
    const QImage picture = view.grabImage();
    EXPECT_EQ(picture.pixelColor(12, 489), QColor(Qt::white));
    EXPECT_NE(picture.pixelColor(140, 489), QColor(Qt::white));
}

TEST_F(SliceViewTest, OneDabCoversTheDiscOfTheBrushAndEndsTwice)
{
    QSignalSpy start(&view, &QImageVisualization::stainDrawingStart);
    QSignalSpy strokes(&view, &QImageVisualization::stainVoxels);
    QSignalSpy glows(&view, &QImageVisualization::glowVoxels);
    QSignalSpy ends(&view, &QImageVisualization::stainDrawingEnd);
    view.startStainDrawingMode(QColor(255, 0, 0));
    EXPECT_EQ(start.size(), 1);
    EXPECT_EQ(embed().interactionMode(), Embed::StainDrawing);
    EXPECT_TRUE(embed().hasMouseTracking());

    // Hovering previews the dab; the brush sits 2.8 px left and 3.4 px above the pointer.
    mouse(QEvent::MouseMove, QPointF(102.8, 203.4), Qt::NoButton);
    ASSERT_EQ(glows.size(), 1);
    EXPECT_EQ(glows.at(0).at(0).value<VoxelList>().size(), 113);
    EXPECT_EQ(strokes.size(), 0);

    // Image position (100, 200): column 100, row 200.
    mouse(QEvent::MouseButtonPress, QPointF(102.8, 203.4));
    ASSERT_EQ(strokes.size(), 1);
    const auto dab = strokes.at(0).at(0).value<VoxelList>();
    EXPECT_EQ(dab.size(), 113);
    for (const auto& voxel : dab) {
        EXPECT_EQ(voxel[0], 3);
        EXPECT_LE((voxel[1] - 200) * (voxel[1] - 200) + (voxel[2] - 100) * (voxel[2] - 100), 36);
    }
    // A dab outside the image paints nothing.
    mouse(QEvent::MouseMove, QPointF(-40, -40));
    ASSERT_EQ(strokes.size(), 2);
    EXPECT_TRUE(strokes.at(1).at(0).value<VoxelList>().isEmpty());
    EXPECT_EQ(embed().currentDrawing().stainedVoxels.size(), 113u);
    // The painted pixels show, multiplied over the image.
    const QColor painted = view.grabImage().pixelColor(100, 200);
    EXPECT_EQ(painted.green(), 0);
    EXPECT_EQ(painted.blue(), 0);

    mouse(QEvent::MouseButtonRelease, QPointF(-40, -40));
    ASSERT_EQ(ends.size(), 2);
    const auto all = ends.at(0).at(0).value<VoxelList>();
    ASSERT_EQ(all.size(), 113);
    EXPECT_EQ(all.front(), (std::array<int, 3>{3, 194, 100}));
    EXPECT_EQ(all.back(), (std::array<int, 3>{3, 206, 100}));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_TRUE(ends.at(1).at(0).value<VoxelList>().isEmpty());
    EXPECT_EQ(embed().interactionMode(), Embed::NoMode);
    EXPECT_FALSE(embed().hasMouseTracking());
    EXPECT_EQ(embed().currentDrawing().overlay, nullptr);
}

TEST_F(SliceViewTest, AStrokeSpansPlanesAndTheSlotEndsItTwice)
{
    QSignalSpy ends(&view, &QImageVisualization::stainDrawingEnd);
    view.startStainDrawingMode(QColor(0, 0, 255));
    mouse(QEvent::MouseButtonPress, QPointF(52.8, 53.4));
    view.newStainedRIPlane(plane(4));
    ASSERT_NE(embed().currentDrawing().overlay, nullptr);
    EXPECT_EQ(embed().currentDrawing().overlay->pixelColor(50, 50).alpha(), 0);
    mouse(QEvent::MouseMove, QPointF(52.8, 53.4));
    EXPECT_EQ(ends.size(), 0);
    view.stopStainDrawingMode();
    ASSERT_EQ(ends.size(), 2);
    const auto all = ends.at(0).at(0).value<VoxelList>();
    EXPECT_EQ(all.size(), 226);
    EXPECT_EQ(all.front()[0], 3);
    EXPECT_EQ(all.back()[0], 4);
    EXPECT_TRUE(ends.at(1).at(0).value<VoxelList>().isEmpty());
    // Outside drawing the slot does nothing.
    view.stopStainDrawingMode();
    EXPECT_EQ(ends.size(), 2);
}

TEST_F(SliceViewTest, VerticalLeftDragAsksForOnePlanePerEvent)
{
    QSignalSpy steps(&view, &QImageVisualization::requestNewZSlice);
    mouse(QEvent::MouseButtonPress, QPointF(256, 256));
    struct Move
    {
        double y;
        QList<int> emitted;
    };
    const Move moves[] = {
        {253, {}},      // 3 px up: nothing
        {252, {1}},     // 4 px up: +1
        {272, {1, -1}}, // 20 px down in one event: -1 once
        {270, {1, -1}}, // 2 px up from the last step
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.y);
        mouse(QEvent::MouseMove, QPointF(256, m.y));
        QList<int> emitted;
        for (const auto& arguments : steps)
            emitted.append(arguments.at(0).toInt());
        EXPECT_EQ(emitted, m.emitted);
    }
    EXPECT_EQ(embed().cursor().shape(), Qt::SizeVerCursor);
    mouse(QEvent::MouseButtonRelease, QPointF(256, 270));
    EXPECT_EQ(embed().cursor().shape(), Qt::ArrowCursor);
}

TEST_F(SliceViewTest, MeasureLineNeedsThreePresses)
{
    QSignalSpy enabled(&view, &QImageVisualization::measureLineEnabled);
    view.switchMeasureLineMode();
    ASSERT_EQ(embed().interactionMode(), Embed::MeasureLine);
    const auto& line = embed().currentMeasureLine();
    EXPECT_DOUBLE_EQ(line.umPerPixelX, 0.1);

    mouse(QEvent::MouseButtonPress, QPointF(100, 100));
    ASSERT_TRUE(line.start);
    EXPECT_FALSE(line.end);
    EXPECT_EQ(*line.start, QPointF(100, 100));
    // The rubber band follows while the line is open.
    mouse(QEvent::MouseMove, QPointF(130, 140), Qt::NoButton);
    EXPECT_NEAR(line.lengthUm, 5.0, 1e-9);
    mouse(QEvent::MouseButtonPress, QPointF(200, 100));
    ASSERT_TRUE(line.end);
    EXPECT_NEAR(line.lengthUm, 10.0, 1e-9);
    EXPECT_EQ(Embed::lengthText(line.lengthUm), "10.0" + MU);
    mouse(QEvent::MouseMove, QPointF(300, 300), Qt::NoButton);
    EXPECT_NEAR(line.lengthUm, 10.0, 1e-9);
    mouse(QEvent::MouseButtonPress, QPointF(300, 300));
    EXPECT_EQ(*line.start, QPointF(300, 300));
    EXPECT_FALSE(line.end);
    EXPECT_EQ(line.lengthUm, 0);

    // A double click stops the rubber band.
    mouse(QEvent::MouseButtonDblClick, QPointF(300, 300));
    EXPECT_FALSE(embed().hasMouseTracking());
    mouse(QEvent::MouseMove, QPointF(400, 300), Qt::NoButton);
    EXPECT_EQ(line.lengthUm, 0);

    // Its own slot ends the mode: the end is reported twice, the scales are reset.
    view.switchMeasureLineMode();
    QList<bool> values;
    for (const auto& arguments : enabled)
        values.append(arguments.at(0).toBool());
    EXPECT_EQ(values, (QList<bool>{true, false, false}));
    EXPECT_EQ(line.umPerPixelX, 0);
    EXPECT_EQ(line.cursor, QPointF(-1, -1));
}

TEST_F(SliceViewTest, DisplayPixelPicksThePixelCentreAndFollowsThePlane)
{
    QSignalSpy voxels(&view, &QImageVisualization::selectedVoxelChanged);
    QSignalSpy enabled(&view, &QImageVisualization::displayPixelEnabled);
    view.switchDisplayPixelMode();
    ASSERT_EQ(embed().interactionMode(), Embed::DisplayPixel);
    mouse(QEvent::MouseButtonPress, QPointF(10.7, 20.2));
    EXPECT_EQ(embed().currentSelectedPixel(), QPointF(10.5, 20.5));
    ASSERT_EQ(voxels.size(), 1);
    EXPECT_EQ((voxels.at(0).at(0).value<std::array<int, 3>>()), (std::array<int, 3>{3, 20, 10}));
    view.newStainedRIPlane(plane(4));
    ASSERT_EQ(voxels.size(), 2);
    EXPECT_EQ((voxels.at(1).at(0).value<std::array<int, 3>>()), (std::array<int, 3>{4, 20, 10}));
    // With Shift the press only starts a pan.
    mouse(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(voxels.size(), 2);

    // Entering another mode reports the end once.
    view.switchMeasureLineMode();
    EXPECT_EQ(enabled.size(), 2);
    EXPECT_FALSE(enabled.at(1).at(0).toBool());
    EXPECT_EQ(embed().currentSelectedPixel(), QPointF(-1, -1));
}

TEST_F(SliceViewTest, WheelNotchesZoomAroundThePointerAndComeBack)
{
    const auto& viewport = embed().currentViewport();
    // Zoom step 0 keeps the offset at the origin.
    mouse(QEvent::MouseButtonPress, QPointF(200, 200), Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseMove, QPointF(100, 150), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(viewport.offset, QPointF(0, 0));
    mouse(QEvent::MouseButtonRelease, QPointF(100, 150));

    for (int i = 0; i < 3; ++i)
        wheel(QPointF(256, 256), 120);
    EXPECT_EQ(viewport.zoomSteps, 360);
    // The image point under the pointer stays put.
    const QPointF under = embed().widgetToImage(QPointF(300, 200));
    const QPointF before = viewport.offset;
    wheel(QPointF(300, 200), 120);
    EXPECT_EQ(viewport.zoomSteps, 480);
    EXPECT_NEAR(embed().widgetToImage(QPointF(300, 200)).x(), under.x(), 1e-3);
    EXPECT_NEAR(embed().widgetToImage(QPointF(300, 200)).y(), under.y(), 1e-3);
    wheel(QPointF(300, 200), -120);
    EXPECT_EQ(viewport.zoomSteps, 360);
    EXPECT_NEAR(viewport.offset.x(), before.x(), 1e-9);
    EXPECT_NEAR(viewport.offset.y(), before.y(), 1e-9);
    // Zoomed, the overview inset sits a sixteenth from the corner, a sixth of the view.
    EXPECT_EQ(viewport.overviewRect, QRectF(32, 32, 512.0 / 6, 512.0 / 6));

    // A Shift drag now pans.
    mouse(QEvent::MouseButtonPress, QPointF(200, 200), Qt::LeftButton, Qt::ShiftModifier);
    mouse(QEvent::MouseMove, QPointF(190, 180), Qt::LeftButton, Qt::ShiftModifier);
    const double f = viewport.factor();
    EXPECT_NEAR(viewport.offset.x(), before.x() + 10 / f, 1e-5);
    EXPECT_NEAR(viewport.offset.y(), before.y() + 20 / f, 1e-5);
    EXPECT_EQ(embed().cursor().shape(), Qt::ClosedHandCursor);
}

TEST_F(SliceViewTest, ZoomBeyondTheSmallerImageSideIsRefused)
{
    const auto& viewport = embed().currentViewport();
    int last = -1;
    while (viewport.zoomSteps != last) {
        last = viewport.zoomSteps;
        wheel(QPointF(256, 256), 120);
    }
    // 1.002^3120 is about 510, 1.002^3240 about 650.
    EXPECT_EQ(viewport.zoomSteps, 3120);
    EXPECT_LE(viewport.factor(), 512.0f);
    // Wheel back below step 0 stops at 0 and the whole image is shown again.
    for (int i = 0; i < 30; ++i)
        wheel(QPointF(256, 256), -120);
    EXPECT_EQ(viewport.zoomSteps, 0);
    EXPECT_EQ(viewport.offset, QPointF(0, 0));
}

TEST_F(SliceViewTest, RightDragZoomsTwoStepsPerPixelUp)
{
    const auto& viewport = embed().currentViewport();
    mouse(QEvent::MouseButtonPress, QPointF(256, 256), Qt::RightButton);
    mouse(QEvent::MouseMove, QPointF(256, 246), Qt::RightButton);
    EXPECT_EQ(viewport.zoomSteps, 20);
    mouse(QEvent::MouseMove, QPointF(256, 236), Qt::RightButton);
    EXPECT_EQ(viewport.zoomSteps, 40);
    mouse(QEvent::MouseMove, QPointF(256, 256), Qt::RightButton);
    EXPECT_EQ(viewport.zoomSteps, 0);
}

TEST_F(SliceViewTest, ClearEndsEveryModeAndKeepsThePlane)
{
    QSignalSpy pixel(&view, &QImageVisualization::displayPixelEnabled);
    QSignalSpy measure(&view, &QImageVisualization::measureLineEnabled);
    QSignalSpy ends(&view, &QImageVisualization::stainDrawingEnd);
    wheel(QPointF(256, 256), 240);
    view.startStainDrawingMode(Qt::red);
    view.clear();
    EXPECT_GE(pixel.size(), 1);
    EXPECT_GE(measure.size(), 1);
    EXPECT_GE(ends.size(), 1);
    EXPECT_EQ(embed().interactionMode(), Embed::NoMode);
    EXPECT_EQ(embed().currentViewport().zoomSteps, 0);
    EXPECT_NE(embed().shownImage(), nullptr);
}

TEST(SliceViewSignaturesTest, BothClassesKnowTheSignaturesByText)
{
    const char* signalTexts[] = {"requestNewZSlice(int)",
                                 "displayPixelEnabled(bool)",
                                 "selectedVoxelChanged(std::array<int,3>)",
                                 "measureLineEnabled(bool)",
                                 "stainDrawingStart()",
                                 "stainDrawingEnd(QList<std::array<int,3>>)",
                                 "stainVoxels(QList<std::array<int,3>>)",
                                 "glowVoxels(QList<std::array<int,3>>)"};
    const char* slotTexts[] = {"newStainedRIPlane(framedata::StainedRIPlane)", "switchDisplayPixelMode()",
                               "switchMeasureLineMode()", "startStainDrawingMode(QColor)", "stopStainDrawingMode()"};
    for (const QMetaObject* meta : {&QImageVisualization::staticMetaObject, &Embed::staticMetaObject}) {
        SCOPED_TRACE(meta->className());
        for (const char* signal : signalTexts)
            EXPECT_GE(meta->indexOfSignal(QMetaObject::normalizedSignature(signal)), 0) << signal;
        for (const char* slot : slotTexts)
            EXPECT_GE(meta->indexOfSlot(QMetaObject::normalizedSignature(slot)), 0) << slot;
    }
    // The embedded view's end signal reaches a receiver connected by text on the outer class.
    QImageVisualization view;
    QSignalSpy ends(&view, SIGNAL(stainDrawingEnd(QList<std::array<int, 3>>)));
    ASSERT_TRUE(ends.isValid());
    view.clear();
    EXPECT_GE(ends.size(), 1);
}

TEST(EmptySliceViewTest, WithoutAPlaneTheViewIsBlackAndIgnoresInput)
{
    // Wider than high: the square view sits to the right of a spacer inside its container.
    QImageVisualization view;
    view.resize(600, 400);
    ASSERT_TRUE(test::showAndExpose(view));
    Embed& embed = *view.embedded();
    ASSERT_TRUE(test::waitFor([&] { return embed.size() == QSize(400, 400) && embed.x() == 100; }));
    const QImage picture = view.grabImage();
    ASSERT_EQ(picture.size(), QSize(400, 400));
    long long notBlack = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            notBlack += picture.pixelColor(x, y) != QColor(Qt::black);
    EXPECT_EQ(notBlack, 0);

    QSignalSpy pixel(&view, &QImageVisualization::displayPixelEnabled);
    QSignalSpy start(&view, &QImageVisualization::stainDrawingStart);
    view.switchDisplayPixelMode();
    view.switchMeasureLineMode();
    view.startStainDrawingMode(Qt::red);
    EXPECT_EQ(embed.interactionMode(), Embed::NoMode);
    EXPECT_EQ(start.size(), 0);
    for (const auto& arguments : pixel)
        EXPECT_FALSE(arguments.at(0).toBool());
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&embed, &wheel);
    EXPECT_EQ(embed.currentViewport().zoomSteps, 0);
    EXPECT_EQ(embed.widgetToImage(QPointF(100, 100)), QPointF(0, 0));
}

TEST_F(SliceViewTest, AFrameWithoutPixelsEmptiesTheView)
{
    view.newStainedRIPlane(framedata::StainedRIPlane());
    EXPECT_EQ(embed().shownImage(), nullptr);
    EXPECT_EQ(view.grabImage().pixelColor(256, 256), QColor(Qt::black));
    view.switchDisplayPixelMode();
    EXPECT_EQ(embed().interactionMode(), Embed::NoMode);
    // A record without a voxel size gives a bar without width.
    EXPECT_EQ(Embed::computeScaleBar(512, 512, 0.0, 1.0f).rect.width(), 0);
    view.newStainedRIPlane(plane(3));
    EXPECT_NE(embed().shownImage(), nullptr);
}

TEST_F(SliceViewTest, Pictures)
{
    test::useApplicationLook();
    EXPECT_TRUE(zv::test::matchesScreenshot(view.grabImage(), test::screen("slice-view.png")));
    // Zoomed on the sphere's upper left edge.
    for (int i = 0; i < 5; ++i)
        wheel(QPointF(166, 166), 120);
    view.switchMeasureLineMode();
    mouse(QEvent::MouseButtonPress, QPointF(150, 200));
    mouse(QEvent::MouseButtonPress, QPointF(380, 320));
    EXPECT_TRUE(zv::test::matchesScreenshot(view.grabImage(), test::screen("slice-view-zoomed-measure.png")));
}

} // namespace
} // namespace zv::sarnikui
