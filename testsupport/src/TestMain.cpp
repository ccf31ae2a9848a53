// The main of every test executable that does not bring its own: a Qt core application,
// private user folders and settings, and a log file of this process in the working folder:
// "<test program>.log" for a whole run, "<test program>-<filter>.log" for the one test that
// CTest runs, "<test program>-<filter>-fresh.log" for a test's fresh process.

#include "testsupport/IsolatedSettings.h"
#include "testsupport/TestRun.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    zv::test::isolateUserFolders();
    // No camera discovery broadcast leaves a test program: the loopback is all it may reach.
    ::setenv("ZV_CAMERA_NETWORK_DISCOVERY", "0", 0);
    QCoreApplication app(argc, argv);
    return zv::test::runTestsWithLog(argc, argv);
}
