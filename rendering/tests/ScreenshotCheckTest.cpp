// The tolerance of the display tests' screenshot check (testsupport_gui), on pictures made here.

#include <testsupport/ScopedEnv.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TemporaryDir.h>

#include <QImage>

#include <gtest/gtest.h>

namespace zv::test {
namespace {

// The picture has 100 x 100 = 10000 pixels, so 50 outliers are 0.5 percent of it.
QImage gray(int value)
{
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(qRgb(value, value, value));
    return image;
}

TEST(ScreenshotCheck, ToleratesSmallChannelDifferencesAndFewOutliers)
{
    // The cases sit on both sides of each limit: a channel may differ by 16 but not by 17, and 50
    // pixels may exceed that but not 51.
    const struct
    {
        const char* name;
        int shift;
        int outliers;
        bool matches;
    } cases[] = {
        {"identical", 0, 0, true},
        {"every channel off by 16", 16, 0, true},
        {"every channel off by 17", 17, 0, false},
        {"50 of 10000 pixels far off", 0, 50, true},
        {"51 of 10000 pixels far off", 0, 51, false},
    };
    // Compare even in a run that rewrites the expected pictures.
    const ScopedEnv compare("ZV_UPDATE_SCREENSHOTS", std::nullopt);
    TemporaryDir dir;
    const std::filesystem::path reference = dir.path() / "reference.png";
    ASSERT_TRUE(gray(100).save(QString::fromStdString(reference.string())));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage actual = gray(100 + c.shift);
        // The outliers fill the top row from the left. Red against gray 100 differs by 155 in one
        // channel and 100 in the others, well beyond 16.
        for (int n = 0; n < c.outliers; ++n)
            actual.setPixel(n % 100, n / 100, qRgb(255, 0, 0));
        EXPECT_EQ(static_cast<bool>(matchesScreenshot(actual, reference)), c.matches);
    }
    // A different size or a missing reference is a mismatch, not an error that ends the test.
    EXPECT_FALSE(matchesScreenshot(gray(100).scaled(50, 50), reference));
    EXPECT_FALSE(matchesScreenshot(gray(100), dir.path() / "missing.png"));
}

TEST(ScreenshotCheck, UpdateModeRewritesTheExpectedImage)
{
    const ScopedEnv compare("ZV_UPDATE_SCREENSHOTS", std::nullopt);
    TemporaryDir dir;
    const std::filesystem::path reference = dir.path() / "screens" / "picture.png";
    {
        // The screens directory does not exist yet, so update mode has to create it. When this
        // guard ends the variable is unset again, and the last check below fails as expected only
        // because the picture is compared and not rewritten.
        const ScopedEnv update("ZV_UPDATE_SCREENSHOTS", "1");
        EXPECT_TRUE(matchesScreenshot(gray(40), reference));
    }
    EXPECT_TRUE(matchesScreenshot(gray(40), reference));
    EXPECT_FALSE(matchesScreenshot(gray(200), reference));
}

} // namespace
} // namespace zv::test
