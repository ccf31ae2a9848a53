// The stain definition panel: the hit test's table of insides, edges and corners, the regions a
// drag sends, the wheel zoom inside the data window, the fading glow, the ranges (a constant
// volume's zero range included), the volume label, and a picture.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QInteractivePanelView.h>

#include <testsupport/Screenshot.h>

#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zv::sarnikui {
namespace {

using View = QInteractivePanelView;

Stainwise stainAt(int id, double riMin, double riMax, double gradMin, double gradMax, bool background = false)
{
    Stainwise stain;
    stain.id = id;
    stain.stainRegion = StainRegion{riMin, riMax, gradMin, gradMax};
    stain.asBackground = background;
    stain.color = StainColor(static_cast<unsigned char>(60 * id + 40), 120, 200);
    return stain;
}

std::vector<StainRegion> regionsOf(const QSignalSpy& spy)
{
    std::vector<StainRegion> regions;
    for (const auto& arguments : spy)
        regions.push_back(arguments.at(1).value<StainRegion>());
    return regions;
}

/// A 256 x 256 panel over the default 256 x 256 window: one value per pixel.
class PanelViewTest : public ::testing::Test
{
protected:
    PanelViewTest()
    {
        view.resize(256, 256);
        EXPECT_TRUE(test::showAndExpose(view));
        EXPECT_EQ(view.size(), QSize(256, 256));
    }

    /// A mouse event at a pixel counted from the bottom.
    void mouse(QEvent::Type type, QPointF pixel, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPointF at(pixel.x(), view.height() - pixel.y());
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, at, view.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &event);
    }

    void wheel(QPointF screen, int delta)
    {
        QWheelEvent event(screen, view.mapToGlobal(screen), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    }

    View view;
};

struct HitCase
{
    const char* name;
    QList<Stainwise> stains;
    QPointF pixel;
    int flags;
    int index;
};

TEST_F(PanelViewTest, TheHitTestFindsInsidesEdgesAndCorners)
{
    const Stainwise square = stainAt(0, 50, 150, 50, 150);
    const Stainwise narrow = stainAt(1, 200, 212, 200, 212);
    const Stainwise overlapping = stainAt(2, 95, 180, 20, 180);
    const std::vector<HitCase> cases{
        {"inside", {square}, {100, 100}, View::Inside, 0},
        {"left edge", {square}, {55, 100}, View::RiMinEdge, 0},
        {"right edge", {square}, {145, 100}, View::RiMaxEdge, 0},
        {"bottom edge", {square}, {100, 55}, View::GradMinEdge, 0},
        {"top edge", {square}, {100, 145}, View::GradMaxEdge, 0},
        {"on the left border", {square}, {50, 100}, View::RiMinEdge, 0},
        {"bottom-left corner", {square}, {55, 55}, View::RiMinEdge | View::GradMinEdge, 0},
        {"top-right corner", {square}, {145, 145}, View::RiMaxEdge | View::GradMaxEdge, 0},
        {"top-left corner", {square}, {52, 148}, View::RiMinEdge | View::GradMaxEdge, 0},
        {"outside", {square}, {30, 100}, 0, 0},
        {"left wins over right, bottom over top", {square, narrow}, {206, 206}, View::RiMinEdge | View::GradMinEdge, 1},
        {"a later stain's edge wins over an earlier inside", {square, overlapping}, {100, 100}, View::RiMinEdge, 1},
        {"the first inside wins among insides", {square, overlapping}, {120, 120}, View::Inside, 0},
        {"an inside found after an edge miss", {narrow, square}, {100, 100}, View::Inside, 1},
    };
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.name);
        view.setStains(c.stains);
        EXPECT_EQ(view.hitTest(c.pixel), c.flags);
        if (c.flags != 0) {
            EXPECT_EQ(view.hitIndex(), c.index);
        }
    }
}

TEST_F(PanelViewTest, DraggingTheInsideMovesTheRegionFromThePress)
{
    view.setStains({stainAt(3, 50, 150, 50, 150)});
    QSignalSpy selected(&view, &View::selectedStainIdChanged);
    QSignalSpy regions(&view, &View::sendStainRegion);
    QSignalSpy modified(&view, &View::modifyStainFromPV);
    QSignalSpy released(&view, &View::call3DUpdate);
    mouse(QEvent::MouseButtonPress, {100, 100});
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 3);
    EXPECT_EQ(view.dragFlags(), View::Move);
    mouse(QEvent::MouseMove, {110, 95});
    mouse(QEvent::MouseMove, {130, 80});
    mouse(QEvent::MouseButtonRelease, {130, 80});
    ASSERT_EQ(regions.count(), 2);
    EXPECT_EQ(regions.at(0).at(0).toInt(), 3);
    EXPECT_EQ(regionsOf(regions), (std::vector<StainRegion>{{60, 160, 45, 145}, {80, 180, 30, 130}}))
        << "measured from the press each time";
    EXPECT_EQ(modified.count(), 2);
    ASSERT_EQ(released.count(), 1);
    EXPECT_EQ(released.at(0).at(0).toInt(), 3);
    EXPECT_EQ(view.dragFlags(), 0);
}

TEST_F(PanelViewTest, AnEdgeDraggedOntoTheOppositeOneKeepsOnePixelAndPastItTheRegionIsOrdered)
{
    struct Case
    {
        const char* name;
        QPointF grab;
        QPointF onto;
        StainRegion atOpposite;
        QPointF past;
        StainRegion pastRegion;
    };
    const std::vector<Case> cases{
        {"left onto right", {52, 100}, {150, 100}, {149, 150, 50, 150}, {170, 100}, {150, 170, 50, 150}},
        {"right onto left", {148, 100}, {50, 100}, {50, 51, 50, 150}, {20, 100}, {20, 50, 50, 150}},
        {"bottom onto top", {100, 52}, {100, 150}, {50, 150, 149, 150}, {100, 190}, {50, 150, 150, 190}},
        {"top onto bottom", {100, 148}, {100, 50}, {50, 150, 50, 51}, {100, 10}, {50, 150, 10, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.setStains({stainAt(0, 50, 150, 50, 150)});
        QSignalSpy regions(&view, &View::sendStainRegion);
        mouse(QEvent::MouseButtonPress, c.grab);
        mouse(QEvent::MouseMove, c.onto);
        mouse(QEvent::MouseMove, c.past);
        mouse(QEvent::MouseButtonRelease, c.past);
        EXPECT_EQ(regionsOf(regions), (std::vector<StainRegion>{c.atOpposite, c.pastRegion}));
    }
}

TEST_F(PanelViewTest, ABackgroundStainIsSelectedButNeverMoved)
{
    view.setStains({stainAt(1, 50, 150, 50, 150, true)});
    QSignalSpy selected(&view, &View::selectedStainIdChanged);
    QSignalSpy regions(&view, &View::sendStainRegion);
    for (const QPointF grab : {QPointF(100, 100), QPointF(52, 100)}) {
        mouse(QEvent::MouseButtonPress, grab);
        mouse(QEvent::MouseMove, grab + QPointF(30, 10));
        mouse(QEvent::MouseButtonRelease, grab + QPointF(30, 10));
    }
    EXPECT_EQ(selected.count(), 2);
    EXPECT_EQ(regions.count(), 0);
}

TEST_F(PanelViewTest, ARightPressInsideSelectsWithoutMovingAndMovesThenOnlyHover)
{
    view.setStains({stainAt(4, 50, 150, 50, 150)});
    QSignalSpy selected(&view, &View::selectedStainIdChanged);
    QSignalSpy regions(&view, &View::sendStainRegion);
    mouse(QEvent::MouseButtonPress, {100, 100}, Qt::RightButton);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(view.dragFlags(), View::Inside);
    mouse(QEvent::MouseMove, {54, 100}, Qt::RightButton);
    EXPECT_EQ(regions.count(), 0);
    EXPECT_EQ(view.hoverFlags(), View::RiMinEdge);
}

TEST_F(PanelViewTest, TheWheelZoomsAroundThePointerAndNeverBeyondTheDataWindow)
{
    // Screen point (64, 192) is the value (64, 64).
    wheel(QPointF(64, 192), 120);
    EXPECT_DOUBLE_EQ(view.viewRiRange(), 256 * 0.8);
    EXPECT_DOUBLE_EQ(view.viewGradRange(), 256 * 0.8);
    EXPECT_DOUBLE_EQ(view.viewRiMin(), 64 - 0.25 * 204.8);
    EXPECT_DOUBLE_EQ(view.viewGradMin(), 64 - 0.25 * 204.8);
    const QPointF under = view.pixelToValue(QPointF(64, 64));
    EXPECT_DOUBLE_EQ(under.x(), 64) << "the point under the pointer stays";
    EXPECT_DOUBLE_EQ(under.y(), 64);

    wheel(QPointF(64, 192), 60);
    EXPECT_DOUBLE_EQ(view.viewRiRange(), 204.8) << "less than a notch changes nothing";

    for (int notch = 0; notch < 2; ++notch) {
        SCOPED_TRACE(notch);
        wheel(QPointF(250, 10), -120);
        EXPECT_DOUBLE_EQ(view.viewRiRange(), 256) << "x 1.25, at most the data window";
        EXPECT_DOUBLE_EQ(view.viewGradRange(), 256);
        EXPECT_DOUBLE_EQ(view.viewRiMin(), 0);
        EXPECT_DOUBLE_EQ(view.viewGradMin(), 0);
    }
    // Zoomed in at a border, the window stays inside the data.
    wheel(QPointF(255, 1), 120);
    wheel(QPointF(255, 1), 120);
    EXPECT_LE(view.viewRiMin() + view.viewRiRange(), view.fullRiMin() + view.fullRiRange() + 1e-9);
    EXPECT_LE(view.viewGradMin() + view.viewGradRange(), view.fullGradMin() + view.fullGradRange() + 1e-9);
    EXPECT_GE(view.viewRiMin(), view.fullRiMin());
}

TEST_F(PanelViewTest, TheRangesSetTheDataWindowAndAZeroRangeKeepsThePreviousOne)
{
    view.setRIRange(1.33, 1.43);
    EXPECT_DOUBLE_EQ(view.fullRiMin(), 1.33);
    EXPECT_NEAR(view.fullRiRange(), 0.1, 1e-12);
    view.setGradientRange(0.0, 3.0);
    EXPECT_DOUBLE_EQ(view.fullGradRange(), 3.0 * 0.667) << "two thirds of the gradient range";
    EXPECT_DOUBLE_EQ(view.viewGradRange(), 3.0 * 0.667);

    // A constant volume: nothing to map, the previous windows stay.
    view.setRIRange(1.35, 1.35);
    view.setGradientRange(0.2, 0.2);
    view.setRanges(1.2, 0.0, 0.5, 0.0);
    view.setRanges(1.2, -1.0, 0.5, -2.0);
    EXPECT_DOUBLE_EQ(view.fullRiMin(), 1.33);
    EXPECT_NEAR(view.fullRiRange(), 0.1, 1e-12);
    EXPECT_DOUBLE_EQ(view.fullGradMin(), 0.0);
    EXPECT_DOUBLE_EQ(view.fullGradRange(), 3.0 * 0.667);
    view.setStains({stainAt(0, 1.34, 1.36, 0.1, 0.5)});
    view.repaint();
    const QPointF pixel = view.valueToPixel(1.36, 0.5);
    EXPECT_TRUE(std::isfinite(pixel.x()) && std::isfinite(pixel.y()));

    view.setRanges(1.3, 0.2, 0.1, 0.0);
    EXPECT_DOUBLE_EQ(view.fullRiMin(), 1.3) << "the positive range is taken";
    EXPECT_DOUBLE_EQ(view.fullGradRange(), 3.0 * 0.667);
    view.setRanges(1.3, 0.2, 0.1, 1.5);
    EXPECT_DOUBLE_EQ(view.viewGradMin(), 0.1);
    EXPECT_DOUBLE_EQ(view.viewGradRange(), 1.5 * 0.667);
}

TEST_F(PanelViewTest, AfterNFadesTheGlowAlphaIsTheFadedPower)
{
    view.startStaining(0, "Cell", Qt::red);
    ASSERT_NE(view.glowOverlay(), nullptr);
    EXPECT_TRUE(view.isFading());
    // A small block of neighbouring points, received a few times: its centre pixel ends fully
    // covered.
    View::Points block;
    for (float ri = 99.5f; ri <= 100.51f; ri += 0.5f)
        for (float gradient = 99.5f; gradient <= 100.51f; gradient += 0.5f)
            block.emplace_back(ri, gradient);
    for (int i = 0; i < 3; ++i)
        view.setGlowPoints(block);
    const QImage& glow = *view.glowOverlay();
    QPoint brightest;
    int alpha = 0;
    for (int y = 300; y < 320; ++y)
        for (int x = 190; x < 210; ++x)
            if (qAlpha(glow.pixel(x, y)) > alpha) {
                alpha = qAlpha(glow.pixel(x, y));
                brightest = QPoint(x, y);
            }
    ASSERT_EQ(alpha, 255);
    // The points stop arriving.
    view.setGlowPoints({});
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        view.fadeGlow();
        const double expected = 255 * std::pow(1 - 30.0 / 255, n);
        EXPECT_NEAR(qAlpha(view.glowOverlay()->pixel(brightest)), expected, 1.0);
    }
}

TEST_F(PanelViewTest, PointsOutsideAStainingModeAreDropped)
{
    view.drawStainPoints({{10, 10}});
    view.setGlowPoints({{10, 10}});
    view.fadeGlow();
    EXPECT_EQ(view.glowOverlay(), nullptr);
    EXPECT_EQ(view.stainOverlay(), nullptr);
    view.startStaining(1, "Cell", QColor(0, 200, 0));
    view.drawStainPoints({{100, 100}});
    view.drawStainPoints({{50, 60}});
    ASSERT_NE(view.stainOverlay(), nullptr);
    // Flipped: value 100 is overlay row 200 from the bottom. Points accumulate.
    EXPECT_GT(qAlpha(view.stainOverlay()->pixel(200, 512 - 200)), 0);
    EXPECT_GT(qAlpha(view.stainOverlay()->pixel(100, 512 - 120)), 0);
    QSignalSpy modified(&view, &View::modifyStainFromPV);
    view.stopStaining();
    EXPECT_EQ(modified.count(), 1);
    EXPECT_FALSE(view.isFading());
    EXPECT_EQ(view.stainOverlay(), nullptr);
    EXPECT_EQ(view.glowOverlay(), nullptr);
}

TEST(PanelViewText, TheVolumeLabelIsInCubicMicrometres)
{
    EXPECT_EQ(View::volumeText(2.5e-16), QStringLiteral("250μm³"));
    EXPECT_EQ(View::volumeText(1.234567e-15), QStringLiteral("1234.57μm³"));
}

TEST(PanelViewText, AVolumeLabelNearAnEdgeMovesInWholeWithItsUnit)
{
    QFont bold;
    bold.setWeight(QFont::Bold);
    bold.setPointSize(14);
    const QFontMetrics metrics(bold);
    const QSize view(300, 300);
    const QString text = View::volumeText(5.67723e-17);
    ASSERT_EQ(text, QStringLiteral("56.7723μm³"));
    const int width = metrics.horizontalAdvance(text);
    struct Row
    {
        const char* name;
        QPoint anchor;
        QPoint expected;
    };
    const std::vector<Row> rows{
        {"inside", {40, 100}, {40, 100}},
        {"at the right edge", {290, 100}, {300 - width - 2, 100}},
        {"below the bottom", {40, 320}, {40, 300 - metrics.descent() - 2}},
        {"above the top, left of the view", {-30, 3}, {2, metrics.ascent() + 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QPoint at = View::volumeTextPosition(row.anchor, width, metrics, view);
        EXPECT_EQ(at, row.expected);
        const QRect drawn(at.x(), at.y() - metrics.ascent(), width, metrics.height());
        EXPECT_TRUE(QRect(QPoint(0, 0), view).contains(drawn)) << "the number and its unit are in the view";
    }
}

TEST(PanelViewWidget, IsASquareWithHeightForWidth)
{
    View view;
    EXPECT_TRUE(view.sizePolicy().hasHeightForWidth());
    EXPECT_EQ(view.heightForWidth(333), 333);
    EXPECT_EQ(view.sizeHint(), QSize(640, 640));
    EXPECT_EQ(view.minimumSizeHint(), QSize(256, 256));
    EXPECT_TRUE(view.testAttribute(Qt::WA_MouseTracking));
    EXPECT_TRUE(view.testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(PanelViewPictures, TwoStainsWithGlowPointsMatchTheirPicture)
{
    test::useApplicationLook();
    View view;
    view.resize(320, 320);
    view.setRIRange(1.33, 1.43);
    view.setGradientRange(0.0, 0.3);
    Stainwise nucleus = stainAt(0, 1.36, 1.40, 0.05, 0.15);
    nucleus.color = StainColor(0, 120, 255);
    nucleus.hardness = 0.3;
    Stainwise membrane = stainAt(1, 1.345, 1.37, 0.10, 0.18);
    membrane.color = StainColor(255, 100, 0);
    membrane.isVisible = false;
    view.setStains({nucleus, membrane});
    view.setSelectedStainId(0);
    StainProperties properties;
    properties.volume = 2.5e-16;
    view.setStainProperties({nucleus, properties});
    view.setCursorPoint({1.39f, 0.17f});
    view.startStaining(2, "Cell", QColor(255, 255, 0));
    View::Points points;
    for (int i = 0; i < 40; ++i)
        points.emplace_back(1.35f + 0.0015f * static_cast<float>(i), 0.03f + 0.0012f * static_cast<float>(i % 9));
    view.drawStainPoints(points);
    view.setGlowPoints({{1.385f, 0.12f}, {1.386f, 0.121f}, {1.387f, 0.119f}});
    view.stopStaining();
    view.startStaining(2, "Cell", QColor(255, 255, 0));
    view.drawStainPoints(points);
    view.setGlowPoints({{1.385f, 0.12f}, {1.386f, 0.121f}, {1.387f, 0.119f}});
    ASSERT_TRUE(test::showAndExpose(view));
    EXPECT_TRUE(zv::test::matchesScreenshot(view.grab().toImage(), test::screen("panel-view.png")));
}

} // namespace
} // namespace zv::sarnikui
