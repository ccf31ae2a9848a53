#pragma once

// What the cases of Kelvo as a real process share: the installed updater's stub, the page's
// close button, and the windows of the page apart from developer mode's remote-debugging window.

#include <appentry/testing/AppProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zv::app::test {

/// The shared data folder with an installed updater of the packaged version: a script that
/// writes its one argument and the local API's token into record (aside, then renamed).
inline std::filesystem::path installStubUpdater(const std::filesystem::path& publicFolder,
                                                const std::filesystem::path& record)
{
    namespace fs = std::filesystem;
    const fs::path bin = publicFolder / "KelvoUpdater" / "bin" / "update";
    fs::create_directories(bin);
    std::ofstream(bin / "current_version.txt") << "1.0.0.25\n";
    const fs::path program = bin / "KelvoUpdater";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "printf '%s\\n%s\\n' \"$1\" \"$ZV_LOCAL_API_TOKEN\" > '" << record.string()
                           << ".part' && mv '" << record.string() << ".part' '" << record.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    for (fs::path folder = bin; folder != publicFolder.parent_path(); folder = folder.parent_path())
        fs::permissions(folder, fs::perms::owner_all);
    return program;
}

inline std::size_t positionOf(const std::string& text, const std::string& fragment)
{
    return text.find(fragment);
}

/// The shutdown's lines in their order: the event loop's end, the interface deleted, then Python.
inline void expectShutdownInOrder(const std::string& output)
{
    const std::size_t returned = positionOf(output, "app.exec() returned 0");
    const std::size_t deleted = positionOf(output, "main: deleted api.");
    const std::size_t python = positionOf(output, "main: Python shut down.");
    ASSERT_NE(returned, std::string::npos) << output;
    ASSERT_NE(deleted, std::string::npos) << output;
    ASSERT_NE(python, std::string::npos) << output;
    EXPECT_LT(returned, deleted) << output;
    EXPECT_LT(deleted, python) << output;
}

/// A click on the page's close button: the rightmost of the title bar's window buttons.
inline bool clickCloseButton(const Window& window)
{
    return clickAt(window, window.width - 12, 15);
}

/// windows without developer mode's remote-debugging window: the one normal window with a frame
/// (the page's window has none).
inline std::vector<Window> withoutDebuggingWindow(std::vector<Window> windows)
{
    windows.erase(
        std::remove_if(windows.begin(), windows.end(),
                       [](const Window& window) { return window.kind == Window::Kind::Normal && !window.frameless; }),
        windows.end());
    return windows;
}

} // namespace zv::app::test
