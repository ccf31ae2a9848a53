#pragma once

// Sarnik as a real process for the tests, on the applications' shared process support.

#include <appentry/testing/AppProcess.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zv::app::test {

class SarnikProcess : public AppProcess
{
public:
    SarnikProcess(const UserHome& home, const QStringList& arguments,
                  const std::map<QString, QString>& environment = {})
        : AppProcess(QStringLiteral(ZV_SARNIK), "Sarnik", home, arguments, environment)
    {
    }
};

/// The first of windows with this title.
inline std::optional<Window> titled(const std::vector<Window>& windows, const std::string& title)
{
    for (const Window& window : windows)
        if (window.title == title)
            return window;
    return std::nullopt;
}

/// Waits until a window with this title shows; that window.
inline std::optional<Window> waitForTitled(SarnikProcess& sarnik, const std::string& title)
{
    const auto windows =
        sarnik.waitForWindows([&title](const std::vector<Window>& shown) { return titled(shown, title).has_value(); });
    return windows ? titled(*windows, title) : std::nullopt;
}

/// Answers the acquisition's "File to save" dialog with path, as a user types it.
inline ::testing::AssertionResult saveAcquisitionAs(SarnikProcess& sarnik, const std::string& path)
{
    const auto file = waitForTitled(sarnik, "File to save");
    if (!file)
        return ::testing::AssertionFailure() << "no \"File to save\" dialog\n" << sarnik.output();
    if (!typeText(*file, path) || !pressKey(*file, "Return"))
        return ::testing::AssertionFailure() << "the file's name could not be typed";
    return ::testing::AssertionSuccess();
}

/// Waits until the save that the window starts at an acquisition's end is over and its progress
/// has gone, as a user waits for that progress before closing. A close asked for during the save
/// waits for it, so a save that never ends would be seen only as a window that does not close:
/// here it is told as what it is.
inline ::testing::AssertionResult waitForTheSaveAtTheEnd(SarnikProcess& sarnik)
{
    const bool saved = sarnik.waitForOutput(
        [](const std::string& output) {
            const std::size_t finished = output.rfind("Acquisition finished");
            if (finished == std::string::npos)
                return false;
            const std::size_t saving = output.find("Saving archive", finished);
            return saving != std::string::npos && output.find("Saved archive", saving) != std::string::npos;
        },
        std::chrono::seconds(120));
    if (!saved)
        return ::testing::AssertionFailure() << "the save at the acquisition's end did not end\n" << sarnik.output();
    if (!sarnik.waitForWindows(
            [](const std::vector<Window>& windows) { return countOf(windows, Window::Kind::Normal) == 1; }))
        return ::testing::AssertionFailure()
               << "the save's progress still shows: " << describe(sarnik.visibleWindows()) << sarnik.output();
    return ::testing::AssertionSuccess();
}

} // namespace zv::app::test
