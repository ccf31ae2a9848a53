#include "data_ops/FolderOpener.h"

#include "data_ops/LogAndThrow.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QtGlobal>
#include <QUrl>

namespace zv::data_ops {

namespace {

/// A display to show a window on and a desktop that names itself: without them xdg-open has no
/// way to show a folder and only complains into the caller's output.
bool desktopSessionExists()
{
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const bool desktop =
        !qEnvironmentVariableIsEmpty("XDG_CURRENT_DESKTOP") || !qEnvironmentVariableIsEmpty("DESKTOP_SESSION");
    return display && desktop;
}

} // namespace

void openFolderInDesktop(const boost::filesystem::path& folder)
{
    const QString path = QString::fromStdString(folder.string());
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return;
    }
    if (desktopSessionExists() && QProcess::startDetached(QStringLiteral("xdg-open"), QStringList{path}))
        return;
    opsLog()->info("{}:{} Extraction written to {}", ZV_HERE, folder.string());
}

} // namespace zv::data_ops
