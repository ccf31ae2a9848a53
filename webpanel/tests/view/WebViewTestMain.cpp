// The main of the web view tests: the display tests' main, with Qt WebEngine set up as the
// application sets it up on this platform (software rendering, shared OpenGL contexts, the
// render process's sandbox off, as it must be for root) and this process as the main process
// that render processes are registered with. The engine is started before the tests: it adds
// to the environment as it starts, which a test's emulated microscope, whose threads read the
// environment, must not see happen.

#include <testsupport/IsolatedSettings.h>
#include <testsupport/TestRun.h>

#include <foundation/ProcessUtils.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWebEngineProfile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    zv::test::isolateUserFolders();
    ::setenv("ZV_CAMERA_NETWORK_DISCOVERY", "0", 0);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            QCoreApplication app(argc, argv);
            return zv::test::runTestsWithLog(argc, argv);
        }
    }
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "%s: no X display (DISPLAY is unset); scripts/test starts one\n", argv[0]);
        return 1;
    }
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    zv::registerMainProcess();
    QWebEngineProfile::defaultProfile();
    return zv::test::runTestsWithLog(argc, argv);
}
