// The main of the display tests (zv_add_tests(... GUI_MAIN)): as the default main, with a
// QApplication on the X display that scripts/test provides, so that widgets and OpenGL windows
// can be created.

#include "testsupport/IsolatedSettings.h"
#include "testsupport/TestRun.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Qt would abort without a word that says why.
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "%s: no X display (DISPLAY is unset); scripts/test starts one\n", argv[0]);
        return 1;
    }
    zv::test::isolateUserFolders();
    QApplication app(argc, argv);
    return zv::test::runTestsWithLog(argc, argv);
}
