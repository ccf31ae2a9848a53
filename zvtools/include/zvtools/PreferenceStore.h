#pragma once

#include <QSettings>
#include <QString>

namespace zv {

/// Folders remembered per purpose (the last folder of a file dialog, say) in the group "Paths"
/// of the user settings. Follows the threading rules of QSettings.
class PreferenceStore : public QSettings
{
    Q_OBJECT

public:
    PreferenceStore();
    ~PreferenceStore() override;

    /// The folder stored under key, or the current working folder when there is none.
    QString getPathFromSettings(const QString& key);
    /// Stores the folder that contains path: a file's folder, or a folder's parent.
    void setPathToSettings(const QString& key, const QString& path);
};

} // namespace zv
