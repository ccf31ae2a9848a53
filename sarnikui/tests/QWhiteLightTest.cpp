// The white-light window: packed frames become grey indexed images pixel for pixel, the square
// it paints and grabs, the image it keeps, and its closing announcement.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QWhiteLight.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace zv::sarnikui {
namespace {

/// A frame of width x height bytes, value(x, y) each.
template <typename F>
framedata::WhiteLight frame(int width, int height, F value)
{
    auto pixels = std::make_unique<unsigned char[]>(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(value(x, y));
    return framedata::WhiteLight({height, width}, std::move(pixels), annotations::Annotations());
}

TEST(QWhiteLightTest, PackedBytesBecomeGreysRowByRow)
{
    const struct
    {
        int width, height;
    } cases[] = {{4, 2}, {3, 2}, {1023, 767}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const auto byte = [&c](int x, int y) { return (y * c.width + x) & 0xff; };
        QWhiteLight window;
        window.onNewImage(frame(c.width, c.height, byte));
        ASSERT_NE(window.image(), nullptr);
        const QImage& image = *window.image();
        ASSERT_EQ(image.size(), QSize(c.width, c.height));
        EXPECT_EQ(image.format(), QImage::Format_Indexed8);
        ASSERT_EQ(image.colorCount(), 256);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(image.color(i), qRgba(i, i, i, 255)) << i;
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                wrong += image.pixel(x, y) != qRgb(byte(x, y), byte(x, y), byte(x, y));
        EXPECT_EQ(wrong, 0);
    }
}

TEST(QWhiteLightTest, TheWindowKeepsItsOwnCopyOfTheLastFrameOnly)
{
    QWhiteLight window;
    EXPECT_EQ(window.image(), nullptr);
    EXPECT_EQ(window.size(), QSize(512, 512));
    EXPECT_EQ(window.windowTitle(), "White Light Window");
    framedata::WhiteLight first = frame(4, 2, [](int, int) { return 10; });
    window.onNewImage(first);
    window.onNewImage(frame(2, 2, [](int, int) { return 20; }));
    first.data()[0] = 99; // the frame's buffer is not the window's
    ASSERT_NE(window.image(), nullptr);
    EXPECT_EQ(window.image()->size(), QSize(2, 2));
    EXPECT_EQ(window.image()->pixelIndex(0, 0), 20);
    // A frame without pixels shows nothing.
    window.onNewImage(framedata::WhiteLight());
    EXPECT_EQ(window.image(), nullptr);
}

TEST(QWhiteLightTest, TheImageFillsTheTopLeftSquareWhichIsWhatIsGrabbed)
{
    test::useApplicationLook();
    QWhiteLight window;
    window.setStyleSheet("background-color: rgb(0, 0, 255);");
    window.setAttribute(Qt::WA_StyledBackground);
    window.resize(800, 600);
    ASSERT_TRUE(test::showAndExpose(window));
    ASSERT_TRUE(test::waitFor([&] { return window.size() == QSize(800, 600); }));
    // A 4 x 2 frame stretched into the square: left half 0 (black), right half 255 (white).
    window.onNewImage(frame(4, 2, [](int x, int) { return x < 2 ? 0 : 255; }));
    const QImage square = window.grabSquareImage();
    ASSERT_EQ(square.size(), QSize(600, 600));
    EXPECT_EQ(square.pixelColor(10, 10), QColor(0, 0, 0));
    EXPECT_EQ(square.pixelColor(590, 590), QColor(255, 255, 255));
    EXPECT_EQ(square.pixelColor(299, 300), QColor(0, 0, 0));
    EXPECT_EQ(square.pixelColor(300, 300), QColor(255, 255, 255));
    // Beside the square only the background shows.
    const QImage whole = window.grab().toImage();
    EXPECT_EQ(whole.pixelColor(700, 300), QColor(0, 0, 255));
    EXPECT_EQ(whole.pixelColor(599, 300), QColor(255, 255, 255));
}

TEST(QWhiteLightTest, ClosingAnnouncesItOnceAndHides)
{
    test::useApplicationLook();
    QWhiteLight window;
    QSignalSpy closing(&window, &QWhiteLight::aboutToClose);
    ASSERT_TRUE(test::showAndExpose(window));
    EXPECT_TRUE(window.close());
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
} // namespace zv::sarnikui
