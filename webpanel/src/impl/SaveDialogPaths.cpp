#include "webpanel/SaveDialogPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace zv::webpanel {

namespace {

QSet<QString>& chosenPaths()
{
    static QSet<QString> paths;
    return paths;
}

QString normalized(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

void rememberSaveDialogPath(const QString& path)
{
    if (!path.isEmpty())
        chosenPaths().insert(normalized(path));
}

bool isSaveDialogPath(const QString& path)
{
    return !path.isEmpty() && chosenPaths().contains(normalized(path));
}

} // namespace zv::webpanel
