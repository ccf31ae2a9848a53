// The main of the GenICam back-end's tests: the usual test main, in a network of the process's own
// that holds the loopback alone (Aravis's GigE discovery reaches no other address).

#include <hardware/testing/GenicamFakes.h>

#include <testsupport/IsolatedSettings.h>
#include <testsupport/TestRun.h>

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    zv::devices::testing::isolateNetworkToLoopback();
    // Alone with the loopback, GigE discovery reaches only the fake cameras of these tests.
    ::setenv("ZV_CAMERA_NETWORK_DISCOVERY", "1", 1);
    zv::test::isolateUserFolders();
    QCoreApplication app(argc, argv);
    return zv::test::runTestsWithLog(argc, argv);
}
