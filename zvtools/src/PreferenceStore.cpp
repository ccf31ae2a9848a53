/*
 * Remembers folders in QSettings under the "Paths" group, with the current working directory as
 * the fallback for a key that was never stored.
 */
#include "zvtools/PreferenceStore.h"

#include <QDir>
#include <QFileInfo>

namespace zv {

PreferenceStore::PreferenceStore() : QSettings(nullptr) {}

PreferenceStore::~PreferenceStore() = default;

QString PreferenceStore::getPathFromSettings(const QString& key)
{
    beginGroup("Paths");
    const QString path = value(key, QDir::currentPath()).toString();
    endGroup();
    return path;
}

void PreferenceStore::setPathToSettings(const QString& key, const QString& path)
{
    beginGroup("Paths");
    // Keeps the containing folder: "/data/run/a.xml" is stored as "/data/run".
    setValue(key, QFileInfo(path).absolutePath());
    endGroup();
}

} // namespace zv
