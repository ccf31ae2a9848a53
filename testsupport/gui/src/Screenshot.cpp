#include "testsupport/Screenshot.h"
#include "testsupport/WaitUntil.h"

#include <QString>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <string>

namespace zv::test {

namespace {

bool updating()
{
    const char* value = std::getenv("ZV_UPDATE_SCREENSHOTS");
    return value && std::string(value) == "1";
}

QString qpath(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

std::filesystem::path keepActual(const QImage& actual, const std::filesystem::path& expected)
{
    const std::filesystem::path kept = std::filesystem::current_path() / (expected.stem().string() + ".actual.png");
    actual.save(qpath(kept), "PNG");
    return kept;
}

} // namespace

long long screenshotDifference(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size())
        return -1;
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32);
    long long differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = rowA[x];
            const QRgb q = rowB[x];
            if (std::abs(qRed(p) - qRed(q)) > SCREENSHOT_CHANNEL_TOLERANCE
                || std::abs(qGreen(p) - qGreen(q)) > SCREENSHOT_CHANNEL_TOLERANCE
                || std::abs(qBlue(p) - qBlue(q)) > SCREENSHOT_CHANNEL_TOLERANCE
                || std::abs(qAlpha(p) - qAlpha(q)) > SCREENSHOT_CHANNEL_TOLERANCE)
                ++differing;
        }
    }
    return differing;
}

::testing::AssertionResult matchesScreenshot(const QImage& actual, const std::filesystem::path& expected)
{
    if (actual.isNull())
        return ::testing::AssertionFailure() << "no picture to compare with " << expected;
    if (updating()) {
        std::filesystem::create_directories(expected.parent_path());
        if (!actual.save(qpath(expected), "PNG"))
            return ::testing::AssertionFailure() << "could not write " << expected;
        return ::testing::AssertionSuccess() << "rewrote " << expected;
    }
    const QImage reference(qpath(expected));
    if (reference.isNull())
        return ::testing::AssertionFailure() << "no expected image " << expected << " (picture kept as "
                                             << keepActual(actual, expected) << "; ZV_UPDATE_SCREENSHOTS=1 writes it)";
    const long long differing = screenshotDifference(actual, reference);
    const long long pixels = static_cast<long long>(reference.width()) * reference.height();
    if (differing < 0)
        return ::testing::AssertionFailure()
               << "size " << actual.width() << " x " << actual.height() << " differs from " << reference.width()
               << " x " << reference.height() << " of " << expected << " (picture kept as "
               << keepActual(actual, expected) << ")";
    if (static_cast<double>(differing) > SCREENSHOT_PIXEL_FRACTION * static_cast<double>(pixels))
        return ::testing::AssertionFailure()
               << differing << " of " << pixels << " pixels differ by more than " << SCREENSHOT_CHANNEL_TOLERANCE
               << " from " << expected << " (picture kept as " << keepActual(actual, expected) << ")";
    return ::testing::AssertionSuccess();
}

bool waitUntilExposed(const QWidget& widget, std::chrono::milliseconds limit)
{
    return waitUntil(
        [&widget] {
            const QWindow* window = widget.window()->windowHandle();
            return window != nullptr && window->isExposed();
        },
        limit);
}

} // namespace zv::test
