#pragma once

// The screenshot check of the display tests: a picture matches its expected PNG when every pixel
// is within a small difference per channel, except for a few pixels, so that a rounding change
// of the software OpenGL driver passes while a wrong colour, flip or clipping fails.
//
// ZV_UPDATE_SCREENSHOTS=1 rewrites the expected image instead of comparing (the check then
// passes); a person looks at every new or changed image before it is committed.

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

class QWidget;

namespace zv::test {

/// Each channel (red, green, blue, alpha) may differ by CHANNEL_TOLERANCE; at most
/// PIXEL_FRACTION of the pixels may differ by more.
inline constexpr int SCREENSHOT_CHANNEL_TOLERANCE = 16;
inline constexpr double SCREENSHOT_PIXEL_FRACTION = 0.005;

/// The number of pixels of actual that differ from expected by more than the channel
/// tolerance in any channel; -1 when the sizes differ.
long long screenshotDifference(const QImage& actual, const QImage& expected);

/// Compares actual with the PNG at expected. On a mismatch (or a missing expected image) the
/// picture is written as "<stem>.actual.png" into the working folder and the message says where.
::testing::AssertionResult matchesScreenshot(const QImage& actual, const std::filesystem::path& expected);

/// Serves the events until the window of widget is on the screen, within limit (scaled as
/// waitUntil scales it); whether it is. A widget whose window has no native window yet is not.
bool waitUntilExposed(const QWidget& widget, std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace zv::test
