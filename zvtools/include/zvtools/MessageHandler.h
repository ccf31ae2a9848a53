#pragma once

#include <QString>
#include <QtGlobal>

namespace zv {

/// Routes Qt's diagnostics into the "Tools" logger; install with qInstallMessageHandler once
/// logging is set up. Warnings beginning with "Property" are dropped; a fatal message is logged,
/// then the process aborts. Safe on any thread.
void qMessageOutputHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

} // namespace zv
