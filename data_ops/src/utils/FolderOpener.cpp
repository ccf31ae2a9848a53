#include "data_ops/FolderOpener.h"

#include "data_ops/LogAndThrow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace zv::data_ops {

void openFolderInDesktop(const boost::filesystem::path& folder)
{
    const QString path = QString::fromStdString(folder.string());
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    if (QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{path}))
        return;
    opsLog()->info("{}:{} Extraction written to {}", ZV_HERE, folder.string());
}

} // namespace zv::data_ops
