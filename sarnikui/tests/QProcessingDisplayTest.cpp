// The processing display: the composed picture's pixel probes (split 0, 0.5 and 1, splits out
// of range, images of other sizes and formats), the divider band, the divider drag, the z-step
// drag, wheel zoom and its overview, the black empty view, and a picture at split 0.5 of a
// stained sphere plane against its inverted copy.

#include "SarnikuiTestSupport.h"
#include "SlicePlanes.h"

#include <sarnikui/widgets/postprocessing/QProcessingDisplay.h>

#include <algochain/testing/GpuFixture.h>
#include <testsupport/Screenshot.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using Embed = QProcessingDisplayEmbed;

QImage filled(QSize size, QColor colour, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(size, format);
    image.fill(colour);
    return image;
}

/// Columns of row 0 that are red, as a string of 'r' and '.'.
std::string redColumns(const QImage& image, int row = 0)
{
    std::string columns;
    for (int x = 0; x < image.width(); ++x)
        columns += image.pixelColor(x, row) == QColor(Qt::red) ? 'r' : '.';
    return columns;
}

TEST(ComposeImageTest, ColumnsFromTheSplitOnAreTheProcessedImage)
{
    const QImage pre = filled({10, 4}, Qt::blue), post = filled({10, 4}, Qt::red);
    struct Case
    {
        float split;
        std::string columns;
    };
    const Case cases[] = {
        {0.0f, "rrrrrrrrrr"},  {0.5f, ".....rrrrr"},  {1.0f, ".........."}, {0.26f, "...rrrrrrr"},
        {0.24f, "..rrrrrrrr"}, {-0.3f, "rrrrrrrrrr"}, {1.7f, ".........."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.split);
        const QImage composed = Embed::composeImage(&pre, &post, c.split);
        ASSERT_EQ(composed.size(), pre.size());
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(redColumns(composed, row), c.columns);
    }
    // Only the unprocessed image: itself; none: nothing.
    EXPECT_EQ(redColumns(Embed::composeImage(&pre, nullptr, 0.0f)), "..........");
    EXPECT_TRUE(Embed::composeImage(nullptr, &post, 0.0f).isNull());
    // The inputs are left as they were.
    EXPECT_EQ(pre.pixelColor(9, 3), QColor(Qt::blue));
}

TEST(ComposeImageTest, OtherSizesAndFormatsComposeTheCommonRectangle)
{
    struct Case
    {
        const char* name;
        QImage pre, post;
        std::string row0, lastRow;
    };
    const Case cases[] = {
        // A larger processed image: only the columns and rows of the unprocessed one.
        {"larger post", filled({10, 4}, Qt::blue), filled({30, 9}, Qt::red), ".....rrrrr", ".....rrrrr"},
        // A smaller one: the rectangle both cover.
        {"smaller post", filled({10, 4}, Qt::blue), filled({7, 2}, Qt::red), ".....rr...", ".........."},
        {"8-bit pre", filled({10, 4}, Qt::white, QImage::Format_Grayscale8), filled({10, 4}, Qt::red), ".....rrrrr",
         ".....rrrrr"},
        {"24-bit post", filled({10, 4}, Qt::blue), filled({10, 4}, Qt::red, QImage::Format_RGB888), ".....rrrrr",
         ".....rrrrr"},
        {"RGBA pre, ARGB post", filled({10, 4}, Qt::blue, QImage::Format_RGBA8888), filled({12, 4}, Qt::red),
         ".....rrrrr", ".....rrrrr"},
        {"16-bit post", filled({10, 4}, Qt::blue), filled({10, 4}, Qt::red, QImage::Format_RGB16), ".....rrrrr",
         ".....rrrrr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage composed = Embed::composeImage(&c.pre, &c.post, 0.5f);
        ASSERT_EQ(composed.size(), c.pre.size());
        EXPECT_EQ(composed.depth(), 32);
        EXPECT_EQ(redColumns(composed, 0), c.row0);
        EXPECT_EQ(redColumns(composed, composed.height() - 1), c.lastRow);
    }
}

/// A 512 x 512 display: one image pixel per widget pixel at zoom 1.
class ProcessingDisplayTest : public zv::test::GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        display.resize(512, 512);
        ASSERT_TRUE(zv::sarnikui::test::showAndExpose(display));
        ASSERT_TRUE(zv::sarnikui::test::waitFor([this] { return embed().size() == QSize(512, 512); }));
    }

    Embed& embed() { return *display.embedded(); }

    void giveImages(QColor pre, QColor post)
    {
        display.onPreProcessedImage(new QImage(filled({512, 512}, pre)));
        display.onPostProcessedImage(new QImage(filled({512, 512}, post)));
    }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease || button == Qt::NoButton ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, at, embed().mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                          held, modifiers);
        QCoreApplication::sendEvent(&embed(), &event);
    }

    void wheel(QPointF at, int delta)
    {
        QWheelEvent event(at, embed().mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&embed(), &event);
    }

    QImage picture() { return embed().grab().toImage(); }

    QProcessingDisplay display;
};

TEST_F(ProcessingDisplayTest, WithoutAnUnprocessedImageTheViewIsBlackAndStill)
{
    display.onPostProcessedImage(new QImage(filled({512, 512}, Qt::green)));
    QSignalSpy steps(&display, SIGNAL(requestNewZSlice(int)));
    wheel(QPointF(256, 256), 120);
    mouse(QEvent::MouseButtonPress, QPointF(100, 300));
    mouse(QEvent::MouseMove, QPointF(100, 200));
    mouse(QEvent::MouseButtonRelease, QPointF(100, 200));
    display.resize(400, 400);
    ASSERT_TRUE(zv::sarnikui::test::waitFor([this] { return embed().size() == QSize(400, 400); }));
    EXPECT_EQ(embed().currentViewport().zoomSteps, 0);
    EXPECT_EQ(steps.size(), 0);
    const QImage shown = picture();
    long long notBlack = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            notBlack += shown.pixelColor(x, y) != QColor(Qt::black);
    EXPECT_EQ(notBlack, 0);
}

TEST_F(ProcessingDisplayTest, OnlyTheUnprocessedImageShowsWithTheDividerInTheMiddle)
{
    display.onPreProcessedImage(new QImage(filled({512, 512}, Qt::blue)));
    const QImage shown = picture();
    EXPECT_EQ(shown.pixelColor(100, 100), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(400, 100), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(256, 100), QColor(Qt::red));
    // No overview at zoom 1.
    EXPECT_EQ(shown.pixelColor(32, 60), QColor(Qt::blue));
}

TEST_F(ProcessingDisplayTest, TheDividerBandIsThreePercentEitherSide)
{
    giveImages(Qt::blue, Qt::green);
    struct Case
    {
        int x;
        bool on;
    };
    const Case cases[] = {{240, false}, {241, true}, {256, true}, {271, true}, {272, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(embed().onDivider(c.x), c.on);
        mouse(QEvent::MouseMove, QPointF(c.x, 100), Qt::NoButton);
        EXPECT_EQ(embed().cursor().shape(), c.on ? Qt::SizeHorCursor : Qt::ArrowCursor);
    }
    // Zoomed in, the band narrows with the view.
    for (int i = 0; i < 6; ++i)
        wheel(QPointF(256, 256), 120);
    // In widget pixels the band keeps its width: 3 % of the image at the view's scale.
    const double centre = embed().imageToWidget(QPointF(256, 0)).x();
    EXPECT_NEAR(centre, 256, 1e-6);
    EXPECT_TRUE(embed().onDivider(static_cast<int>(centre + 15)));
    EXPECT_FALSE(embed().onDivider(static_cast<int>(centre + 17)));
    EXPECT_LT(embed().widgetToImage(QPointF(centre + 15, 0)).x() - 256, 0.03 * 512 / 2);
}

TEST_F(ProcessingDisplayTest, DraggingTheDividerStopsAtTheImageBorder)
{
    giveImages(Qt::blue, Qt::red);
    mouse(QEvent::MouseButtonPress, QPointF(256, 100));
    EXPECT_EQ(embed().cursor().shape(), Qt::SizeHorCursor);
    mouse(QEvent::MouseMove, QPointF(128, 100));
    EXPECT_FLOAT_EQ(embed().currentSplitPosition(), 0.25f);
    EXPECT_EQ(picture().pixelColor(200, 300), QColor(Qt::red));
    mouse(QEvent::MouseMove, QPointF(900, 100));
    EXPECT_FLOAT_EQ(embed().currentSplitPosition(), 1.0f);
    EXPECT_EQ(picture().pixelColor(500, 300), QColor(Qt::blue));
    mouse(QEvent::MouseMove, QPointF(-50, 100));
    EXPECT_FLOAT_EQ(embed().currentSplitPosition(), 0.0f);
    mouse(QEvent::MouseButtonRelease, QPointF(-50, 100));
    EXPECT_EQ(embed().cursor().shape(), Qt::ArrowCursor);
    // The divider survives new images.
    giveImages(Qt::blue, Qt::red);
    EXPECT_FLOAT_EQ(embed().currentSplitPosition(), 0.0f);
}

TEST_F(ProcessingDisplayTest, VerticalDragsAskForOneSlicePerEvent)
{
    giveImages(Qt::blue, Qt::red);
    QSignalSpy steps(&display, SIGNAL(requestNewZSlice(int)));
    mouse(QEvent::MouseButtonPress, QPointF(100, 300));
    EXPECT_EQ(embed().cursor().shape(), Qt::SizeVerCursor);
    struct Move
    {
        double y;
        QList<int> emitted;
    };
    const Move moves[] = {{297, {}}, {293, {1}}, {303, {1, -1}}};
    for (const auto& m : moves) {
        SCOPED_TRACE(m.y);
        mouse(QEvent::MouseMove, QPointF(100, m.y));
        QList<int> emitted;
        for (const auto& arguments : steps)
            emitted.append(arguments.at(0).toInt());
        EXPECT_EQ(emitted, m.emitted);
    }
    mouse(QEvent::MouseButtonRelease, QPointF(100, 303));
}

TEST_F(ProcessingDisplayTest, ZoomShowsTheOverviewAndShiftPansOnlyWhenZoomed)
{
    giveImages(Qt::blue, Qt::green);
    const auto& viewport = embed().currentViewport();
    // At zoom 1 Shift drags neither pan nor show the closed hand.
    mouse(QEvent::MouseButtonPress, QPointF(100, 300), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_NE(embed().cursor().shape(), Qt::ClosedHandCursor);
    mouse(QEvent::MouseMove, QPointF(50, 250), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(viewport.offset, QPointF(0, 0));
    mouse(QEvent::MouseButtonRelease, QPointF(50, 250));

    wheel(QPointF(256, 256), 120);
    EXPECT_EQ(viewport.zoomSteps, 120);
    EXPECT_EQ(viewport.overviewRect, QRectF(32, 32, 512.0 / 6, 512.0 / 6));
    const QImage shown = picture();
    // The white frame (half a pixel outside the inset) and the overview's own divider.
    EXPECT_GT(shown.pixelColor(31, 60).red(), 100);
    EXPECT_GT(shown.pixelColor(31, 60).green(), 100);
    EXPECT_GT(shown.pixelColor(74, 60).red(), 180);
    EXPECT_LT(shown.pixelColor(74, 60).blue(), 100);
    EXPECT_EQ(shown.pixelColor(50, 60), QColor(Qt::blue));

    mouse(QEvent::MouseButtonPress, QPointF(100, 300), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(embed().cursor().shape(), Qt::ClosedHandCursor);
    const QPointF before = viewport.offset;
    mouse(QEvent::MouseMove, QPointF(90, 310), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_NEAR(viewport.offset.x(), before.x() + 10 / viewport.factor(), 1e-5);
    EXPECT_NEAR(viewport.offset.y(), before.y() - 10 / viewport.factor(), 1e-5);
    mouse(QEvent::MouseButtonRelease, QPointF(90, 310));

    // A right drag zooms two steps per pixel upwards.
    mouse(QEvent::MouseButtonPress, QPointF(200, 200), Qt::RightButton);
    mouse(QEvent::MouseMove, QPointF(200, 190), Qt::RightButton);
    EXPECT_EQ(viewport.zoomSteps, 140);
    mouse(QEvent::MouseButtonRelease, QPointF(200, 190), Qt::RightButton);
    wheel(QPointF(256, 256), -140);
    EXPECT_EQ(viewport.zoomSteps, 0);
}

TEST_F(ProcessingDisplayTest, PictureAtHalfSplit)
{
    zv::sarnikui::test::useApplicationLook();
    const auto plane = zv::sarnikui::test::stainedSpherePlane(3);
    QImage pre(512, 512, QImage::Format_RGBA8888);
    for (int row = 0; row < 512; ++row)
        std::memcpy(pre.scanLine(row), plane.data() + row * 512, 512 * 4);
    QImage post = pre.copy();
    post.invertPixels(QImage::InvertRgb);
    display.onPreProcessedImage(new QImage(pre));
    display.onPostProcessedImage(new QImage(post));
    EXPECT_TRUE(zv::test::matchesScreenshot(picture(), zv::sarnikui::test::screen("processing-display.png")));
}

} // namespace
