#include "gui/CrashNotice.h"

#include "GuiLog.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <memory>

namespace zv::gui {

namespace {

void configure(QMessageBox& box)
{
    box.setStandardButtons(QMessageBox::Ok);
    box.setIcon(QMessageBox::Critical);
    box.setModal(true);
    box.setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    box.setText(QStringLiteral("Internal error!"));
    box.setInformativeText(QStringLiteral("An unexpected error occured within ZVK1.\n"
                                          "Please report this error to Quorbel's support. "));
}

} // namespace

void notifyCrashToUser(int argc, char** argv)
{
    QCoreApplication* existing = QCoreApplication::instance();
    if (existing) {
        // A second application object is fatal: the notice runs in the one there is, modally.
        if (!qobject_cast<QApplication*>(existing)) {
            guiLogger()->error("{}:{} Internal error! (no widgets application to show the notice in)", ZV_HERE);
            return;
        }
        QMessageBox box;
        configure(box);
        box.exec();
        return;
    }
    // The box goes before the application object that it needs.
    auto app = std::make_unique<QApplication>(argc, argv);
    {
        QMessageBox box;
        configure(box);
        box.show();
        app->exec();
    }
}

} // namespace zv::gui
