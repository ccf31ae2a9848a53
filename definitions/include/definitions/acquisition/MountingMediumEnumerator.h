#pragma once

// The named mounting media the user can choose from, with their refractive indices, kept in the
// user settings (group "CustomBackgroundRI") and started from nine built-in media. Process-wide
// state without a lock: call from one thread.

#include <QMap>
#include <QString>

namespace zv {

/// The registry, read from the settings first when it is empty.
QMap<QString, double> registeredMountingMediums();
/// False, changing nothing, when the name is registered already.
bool registerMountingMedium(const QString& name, double refractiveIndex);
/// False when the name is not in the registry held in memory.
bool unregisterMountingMedium(const QString& name);
bool canRegisterMountingMedium(const QString& name);
/// One of the built-in media, whatever the registry holds.
bool isDefaultMountingMedium(const QString& name);
/// The registry becomes the built-in media.
void resetMountingMediums();
/// The medium a set-up of either application chose last ("CustomBackgroundRI/lastNamedRI" of the
/// user settings); empty when none was kept.
QString lastChosenMountingMedium();
/// Keeps name as the medium chosen last.
void setLastChosenMountingMedium(const QString& name);

} // namespace zv
