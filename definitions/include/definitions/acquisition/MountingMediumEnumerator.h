#pragma once

// The named mounting media the user can choose from, with their refractive indices, kept in the
// user settings (group "CustomBackgroundRI") and started from nine built-in media. Process-wide
// state without a lock: call from one thread.

#include <QMap>
#include <QString>

#include <optional>
#include <string>

namespace zv {

/// The refractive indices a mounting medium can have, from air to the densest immersion liquids:
/// the reconstruction takes the medium's index as the sample's background.
inline constexpr double MIN_MOUNTING_MEDIUM_RI = 1.0;
inline constexpr double MAX_MOUNTING_MEDIUM_RI = 2.5;

/// Why refractiveIndex cannot be a mounting medium's (no finite number, or outside
/// MIN_MOUNTING_MEDIUM_RI to MAX_MOUNTING_MEDIUM_RI), as the user reads it; nothing when it can.
std::optional<std::string> mountingMediumIndexProblem(const QString& name, double refractiveIndex);

/// The registry, read from the settings first when it is empty.
QMap<QString, double> registeredMountingMediums();
/// False, changing nothing, when the name is registered already. An index that no mounting
/// medium can have (mountingMediumIndexProblem) throws InvalidArgument with its reason and
/// changes nothing.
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
