#pragma once

// How an extraction shows its output folder: the desktop's file browser under a GUI
// application, xdg-open in a desktop session otherwise, an info line where neither is available
// (a script on a machine without a desktop). Tests inject their own to record the call.

#include <boost/filesystem/path.hpp>

#include <functional>

namespace zv::data_ops {

using FolderOpener = std::function<void(const boost::filesystem::path& folder)>;

/// QDesktopServices::openUrl with a local-file URL when a QGuiApplication runs; otherwise, in a
/// desktop session (a display, DISPLAY or WAYLAND_DISPLAY, and a desktop, XDG_CURRENT_DESKTOP or
/// DESKTOP_SESSION), xdg-open started detached; without one, or when that cannot start, an info
/// line. Call on the thread of the application object.
void openFolderInDesktop(const boost::filesystem::path& folder);

} // namespace zv::data_ops
