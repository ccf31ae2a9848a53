// The fluorescence image viewer: packed 8-bit rows shown pixel for pixel (widths that are not a
// multiple of 4 included), the colour tables, a table change that waits for the next image, and
// the black empty view, also where the container places the viewer away from its origin.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/FluoImageViewer.h>

#include <testsupport/Screenshot.h>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zv::sarnikui {
namespace {

/// w x h bytes, exactly: a read past them is a heap overflow under AddressSanitizer.
std::vector<uchar> packed(int w, int h)
{
    std::vector<uchar> bytes(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uchar>((i * 37 + i / 251) & 0xff);
    return bytes;
}

/// The embedded viewer painted at size.
QImage rendered(FluoImageViewerEmbed& view, QSize size)
{
    view.resize(size);
    QImage target(size, QImage::Format_ARGB32);
    target.fill(Qt::magenta);
    view.render(&target);
    return target;
}

TEST(FluoImageViewerTest, PackedRowsAreShownPixelForPixel)
{
    const struct
    {
        int w, h;
    } cases[] = {{3, 2}, {1023, 767}, {4, 3}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const std::vector<uchar> bytes = packed(c.w, c.h);
        FluoImageViewerEmbed view;
        view.newImage(bytes.data(), c.w, c.h);
        ASSERT_NE(view.image(), nullptr);
        const QImage& image = *view.image();
        ASSERT_EQ(image.size(), QSize(c.w, c.h));
        EXPECT_EQ(image.format(), QImage::Format_Indexed8);
        int wrongIndex = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                wrongIndex += image.pixelIndex(x, y) != bytes[static_cast<std::size_t>(y) * c.w + x];
        EXPECT_EQ(wrongIndex, 0);
        // Painted at the image's own size, the screen shows the same pixels through the grey table.
        const QImage shown = rendered(view, QSize(c.w, c.h));
        int wrongColour = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int v = bytes[static_cast<std::size_t>(y) * c.w + x];
                wrongColour += shown.pixel(x, y) != qRgb(v, v, v);
            }
        EXPECT_EQ(wrongColour, 0);
    }
}

TEST(FluoImageViewerTest, AnotherSizeIsPaintedAsQtsSmoothScalingKeepingTheAspect)
{
    const int w = 64, h = 48;
    std::vector<uchar> bytes(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bytes[static_cast<std::size_t>(y) * w + x] = static_cast<uchar>(2 * x + y);
    QImage reference(bytes.data(), w, h, w, QImage::Format_Indexed8);
    reference.setColorTable(colorTableOf(RED));
    const struct
    {
        QSize widget;
    } cases[] = {{{32, 24}}, {{20, 30}}, {{128, 96}}, {{200, 100}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.widget.width() << " x " << c.widget.height());
        FluoImageViewerEmbed view;
        view.setColorTable(RED);
        view.newImage(bytes.data(), w, h);
        // The scaled image keeps the frame's aspect, then is stretched over the whole widget.
        QImage expected(c.widget, QImage::Format_ARGB32);
        {
            QPainter painter(&expected);
            painter.drawImage(QRect(QPoint(0, 0), c.widget),
                              reference.scaled(c.widget, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
        EXPECT_EQ(zv::test::screenshotDifference(rendered(view, c.widget), expected), 0);
    }
}

TEST(FluoImageViewerTest, TheBufferIsCopiedDuringTheCall)
{
    std::vector<uchar> bytes = packed(3, 2);
    const uchar first = bytes[0];
    FluoImageViewerEmbed view;
    view.newImage(bytes.data(), 3, 2);
    bytes.assign(bytes.size(), static_cast<uchar>(first + 1));
    EXPECT_EQ(view.image()->pixelIndex(0, 0), first);
}

TEST(FluoImageViewerTest, EachTableMapsTheValueToItsChannels)
{
    const struct
    {
        int type;
        QRgb at255;
        QRgb at200;
    } cases[] = {
        {GRAY, qRgb(255, 255, 255), qRgb(200, 200, 200)}, {RED, qRgb(255, 0, 0), qRgb(200, 0, 0)},
        {GREEN, qRgb(0, 255, 0), qRgb(0, 200, 0)},        {BLUE, qRgb(0, 0, 255), qRgb(0, 0, 200)},
        {7, qRgb(255, 255, 255), qRgb(200, 200, 200)},    {-1, qRgb(255, 255, 255), qRgb(200, 200, 200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const QList<QRgb> table = colorTableOf(static_cast<COLORTABLETYPE>(c.type));
        ASSERT_EQ(table.size(), 256);
        EXPECT_EQ(table[255], c.at255);
        EXPECT_EQ(table[200], c.at200);
        EXPECT_EQ(table[0], qRgb(0, 0, 0));
        for (QRgb entry : table)
            ASSERT_EQ(qAlpha(entry), 255);
        FluoImageViewerEmbed view;
        view.setColorTable(static_cast<COLORTABLETYPE>(c.type));
        const uchar value = 200;
        view.newImage(&value, 1, 1);
        EXPECT_EQ(rendered(view, QSize(5, 5)).pixel(2, 2), c.at200);
    }
}

TEST(FluoImageViewerTest, WithoutATableTheViewIsGrey)
{
    FluoImageViewerEmbed view;
    EXPECT_EQ(view.colorTable(), colorTableOf(GRAY));
    const uchar value = 200;
    view.newImage(&value, 1, 1);
    EXPECT_EQ(rendered(view, QSize(4, 4)).pixel(1, 1), qRgb(200, 200, 200));
}

TEST(FluoImageViewerTest, ANewTableAppliesFromTheNextImageOnly)
{
    FluoImageViewer viewer;
    const uchar value = 200;
    viewer.newImage(&value, 1, 1);
    ASSERT_TRUE(QMetaObject::invokeMethod(&viewer, "setColorTable", Qt::DirectConnection, Q_ARG(COLORTABLETYPE, RED)));
    FluoImageViewerEmbed& view = *viewer.embedded();
    EXPECT_EQ(view.image()->color(200), qRgb(200, 200, 200));
    EXPECT_EQ(rendered(view, QSize(4, 4)).pixel(1, 1), qRgb(200, 200, 200));
    viewer.newImage(&value, 1, 1);
    EXPECT_EQ(view.image()->color(200), qRgb(200, 0, 0));
    EXPECT_EQ(rendered(view, QSize(4, 4)).pixel(1, 1), qRgb(200, 0, 0));
}

TEST(FluoImageViewerTest, ANullImageBlanksTheView)
{
    FluoImageViewerEmbed view;
    EXPECT_EQ(view.image(), nullptr);
    const std::vector<uchar> bytes(16, 255);
    view.newImage(bytes.data(), 4, 4);
    ASSERT_NE(view.image(), nullptr);
    EXPECT_EQ(rendered(view, QSize(8, 8)).pixel(3, 3), qRgb(255, 255, 255));
    view.newImage(nullptr, 4, 4);
    EXPECT_EQ(view.image(), nullptr);
    const QImage shown = rendered(view, QSize(8, 8));
    int notBlack = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            notBlack += shown.pixel(x, y) != qRgb(0, 0, 0);
    EXPECT_EQ(notBlack, 0);
}

TEST(FluoImageViewerTest, TheEmptyViewIsBlackWhereverTheContainerPlacesIt)
{
    test::useApplicationLook();
    FluoImageViewer viewer;
    viewer.resize(400, 200);
    ASSERT_TRUE(test::showAndExpose(viewer));
    FluoImageViewerEmbed* view = viewer.embedded();
    // The square viewer sits in the middle of the wide container.
    ASSERT_TRUE(test::waitFor([&] { return view->geometry() == QRect(100, 0, 200, 200); }))
        << view->geometry().x() << "," << view->geometry().y() << " " << view->width() << "x" << view->height();
    const QImage shown = view->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(200, 200));
    int notBlack = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            notBlack += shown.pixel(x, y) != qRgb(0, 0, 0);
    EXPECT_EQ(notBlack, 0);
}

} // namespace
} // namespace zv::sarnikui
