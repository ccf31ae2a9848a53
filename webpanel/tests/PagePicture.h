#pragma once

// The page's answers and its picture in the window tests: a script's result once it has come, and
// the widget showing the page grabbed once the page has painted and its frame has reached the
// widget.

#include <testsupport/WaitUntil.h>

#include <QImage>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace zv::webpanel::test {

/// The result of a script in the page, once it has come within limit.
inline std::optional<QVariant> evaluate(QWebEnginePage& page, const QString& script, std::chrono::milliseconds limit)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    page.runJavaScript(script, [result](const QVariant& value) { *result = value; });
    if (!zv::test::waitUntil([&] { return result->has_value(); }, limit))
        return std::nullopt;
    return **result;
}

/// Whether every pixel of picture has its first pixel's colour (or it has none).
inline bool isOneColour(const QImage& picture)
{
    const QImage pixels = picture.convertToFormat(QImage::Format_RGB32);
    if (pixels.isNull())
        return true;
    const QRgb first = pixels.pixel(0, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            if (line[x] != first)
                return false;
    }
    return true;
}

/// view grabbed once page has painted two frames since the call and the widget shows more than
/// its background: the browser's compositor hands the page's frame to the widget some time after
/// the page painted it (on a loaded machine the grab could still be the bare background). A null
/// picture when either did not come within limit.
inline QImage paintedPicture(QWidget& view, QWebEnginePage& page, std::chrono::milliseconds limit)
{
    const auto asked = evaluate(page,
                                "window.zvPainted = false; requestAnimationFrame(() => "
                                "requestAnimationFrame(() => { window.zvPainted = true; })); true",
                                limit);
    if (!asked)
        return {};
    const bool painted = zv::test::waitUntil(
        [&] {
            const auto done = evaluate(page, "window.zvPainted", limit);
            return done && done->toBool();
        },
        limit);
    if (!painted)
        return {};
    QImage picture;
    if (!zv::test::waitUntil(
            [&] {
                picture = view.grab().toImage();
                return !isOneColour(picture);
            },
            limit))
        return {};
    return picture;
}

} // namespace zv::webpanel::test
