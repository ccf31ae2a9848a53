#pragma once

// The files that this library's save dialogs handed out during this run: the only places that a
// page request may write a file of its own bytes to. Main thread only, as the dialogs.

#include <QString>

namespace zv::webpanel {

/// Notes a path that the user chose in a save dialog (compared in its absolute, clean form).
void rememberSaveDialogPath(const QString& path);
/// Whether a save dialog returned that path during this run.
bool isSaveDialogPath(const QString& path);

} // namespace zv::webpanel
