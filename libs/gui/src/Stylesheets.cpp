#include "gui/Stylesheets.h"

#include "GuiLog.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QString>

namespace zv::gui {

bool loadStylesheets()
{
    // Fonts and style sheets need a widgets application; without one there is nothing to install into.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        guiLogger()->error("{}:{} Error: could not load fonts!", ZV_HERE);
        guiLogger()->error("{}:{} Error: failed to load stylesheets!", ZV_HERE);
        return false;
    }

    bool loaded = true;
    const bool fonts = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Ubuntu-R.ttf")) != -1
                       && QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/Ubuntu-B.ttf")) != -1;
    if (!fonts) {
        guiLogger()->error("{}:{} Error: could not load fonts!", ZV_HERE);
        loaded = false;
    }

    QFile styleSheet(QStringLiteral(":/style.qss"));
    if (styleSheet.open(QIODevice::ReadOnly)) {
        app->setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
    } else {
        guiLogger()->error("{}:{} Error: failed to load stylesheets!", ZV_HERE);
        loaded = false;
    }
    return loaded;
}

} // namespace zv::gui
