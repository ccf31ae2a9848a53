#pragma once

// What the widget tests of the acquisition window library share: the application look, the
// expected pictures, and conditions waited on through the event loop.

#include <testsupport/WaitUntil.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace zv::sarnikui::test {

/// The path of an expected picture.
inline std::filesystem::path screen(const std::string& name)
{
    return std::filesystem::path(ZV_SCREENS_DIR) / name;
}

/// Installs the application fonts and style sheet once per process, as the application does.
void useApplicationLook();

/// Runs the event loop until condition holds or the timeout passes; whether it holds.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    return zv::test::waitUntil(condition, timeout);
}

/// Shows the top-level widget and waits until the window system exposed it.
bool showAndExpose(QWidget& widget);

} // namespace zv::sarnikui::test
