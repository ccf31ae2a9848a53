#pragma once

// The notice of a process that has hit an internal error.

namespace zv::gui {

/// Shows a modal, frameless, always-on-top critical message ("Internal error!") and returns once
/// the user has pressed OK. A process without an application object gets one for the time of the
/// notice, built from argc and argv; a process that has one already shows the notice in it.
void notifyCrashToUser(int argc, char** argv);

} // namespace zv::gui
