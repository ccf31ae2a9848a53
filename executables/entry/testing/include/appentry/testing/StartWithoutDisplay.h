#pragma once

// An application started where no display can be opened: the cases both applications answer alike.

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace zv::app::test {

/// Starts program (the application named application, its log files' prefix too) as a user of
/// its own each time, with no DISPLAY and with a display nothing serves (no Wayland either):
/// --help prints the usage, which usage checks further, and ends with 0; a start with start's
/// arguments ends with 1 having printed only the one line that tells why it cannot start. Never
/// a crash, never a dump.
void expectStartWithoutADisplay(const QString& program, const std::string& application, const QStringList& start,
                                const std::function<void(const std::string& output)>& usage);

} // namespace zv::app::test
