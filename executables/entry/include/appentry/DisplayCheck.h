#pragma once

// Whether an application that shows windows can start here. Without a display Qt's platform
// plugin cannot be loaded and the application object ends the process with an abort, which the
// crash handler takes for a crash: a user who started the program without a graphical session,
// or only asked for its usage, got a crash dump and no word. The usage needs no window and is
// printed on Qt's off-screen platform; any other start without a display ends with one line that
// names it.
//
// Main thread only, before the application object exists.

#include <optional>
#include <string>

namespace zv::app {

/// The arguments ask for the usage (-h or --help, before any "--").
bool asksForHelp(int argc, char** argv);

/// The line that tells why program cannot start here, when the platform in force is X's (Qt's
/// default, or QT_QPA_PLATFORM beginning with "xcb") and no display is named (DISPLAY unset or
/// empty); nothing otherwise.
std::optional<std::string> missingDisplay(const std::string& program);

/// The line for a display that is named but cannot be reached.
std::string unreachableDisplay(const std::string& program);

/// Until the application logs through its own handler, a platform that cannot be started ends
/// the process with unreachableDisplay's line on standard error and status 1, instead of Qt's
/// abort; Qt's own lines about it are left out. Other messages go on as before.
void endQuietlyWithoutPlatform(const std::string& program);

} // namespace zv::app
