// The main of the display tests (zv_add_tests(... GUI_MAIN)): as the default main, with a
// QApplication on the X display that scripts/test provides, so that widgets and OpenGL windows
// can be created.

#include "testsupport/IsolatedSettings.h"
#include "testsupport/TestRun.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool onlyListing(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    zv::test::isolateUserFolders();
    // No camera discovery broadcast leaves a test program: the loopback is all it may reach.
    ::setenv("ZV_CAMERA_NETWORK_DISCOVERY", "0", 0);
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        // CTest lists the tests of every program whenever it runs, with a display or not.
        if (onlyListing(argc, argv)) {
            QCoreApplication app(argc, argv);
            return zv::test::runTestsWithLog(argc, argv);
        }
        // Qt would abort without a word that says why.
        std::fprintf(stderr, "%s: no X display (DISPLAY is unset); scripts/test starts one\n", argv[0]);
        return 1;
    }
    QApplication app(argc, argv);
    return zv::test::runTestsWithLog(argc, argv);
}
