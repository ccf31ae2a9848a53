// A program that the crash-recovery tests start as a real process and that dies like a crashed
// acquisition:
//   xvol <path>   starts an acquisition of three locations (the third with a grid of four),
//                 dispatches volumes, fluorescence and white-light images of two cycles, waits
//                 until every write has completed, prints "written" and aborts
//   vol <path>    the same for an acquisition without location (volumes and fluorescence)
// Nothing is saved or closed before the abort.

#include <storage/testing/DispatchFixtures.h>

#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/xvol_files/LocationToVolFileManager.h>

#include <framestore/processing/VolumeReducer.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

/// Runs this thread's events until every promise has settled; false when one was rejected.
bool settleAll(const std::vector<QtPromise::QPromise<void>>& promises)
{
    bool ok = true;
    for (const auto& promise : promises) {
        QEventLoop loop;
        bool done = false;
        promise
            .then([&] {
                done = true;
                loop.quit();
            })
            .fail([&] {
                ok = false;
                done = true;
                loop.quit();
            });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        if (!done)
            loop.exec();
        ok = ok && done;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::cerr << "usage: storage_crash_helper xvol|vol <path>\n";
        return 2;
    }
    zv::registerStorageMetaTypes();
    const std::string kind = argv[1];
    zv::storage::OpenedFilesCoordinator coordinator;
    const auto reducer = zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    zv::storage::ImageDispatcher dispatcher(coordinator, *reducer);

    const bool xvol = kind == "xvol";
    zv::AcquisitionSettings settings = xvol ? zv::test::threeLocations(4) : zv::test::xvolSettings({}, {});
    settings.savePath().setValue(argv[2]);
    if (!dispatcher.start(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4), zv::SetupMetadata(settings, "Set-up"),
                          zv::test::smallVolumes(), zv::HardwareAutofocusSettings())) {
        std::cerr << "start failed\n";
        return 3;
    }
    std::vector<QtPromise::QPromise<void>> promises;
    for (int cycle = 0; cycle < 2; ++cycle) {
        if (xvol) {
            const zv::Location b30 = zv::test::locationAt(1, 2, 0);
            const zv::Location c50 = zv::test::locationAt(2, 4, 0);
            promises.push_back(dispatcher.dispatch(zv::test::volumeAt(b30, -1, cycle)));
            promises.push_back(dispatcher.dispatch(zv::test::volumeAt(c50, 3, cycle)));
            promises.push_back(dispatcher.dispatch(zv::test::fluoAt(b30, -1, cycle)));
            promises.push_back(dispatcher.dispatch(zv::test::whiteLightAt(zv::test::locationAt(1, 2, 1), -1, cycle)));
        } else {
            const zv::Location none = zv::storage::LocationToVolFileManager::placeholderLocation();
            promises.push_back(dispatcher.dispatch(zv::test::volumeAt(none, -1, cycle)));
            promises.push_back(dispatcher.dispatch(zv::test::fluoAt(none, -1, cycle)));
        }
    }
    if (!settleAll(promises)) {
        std::cerr << "a write failed\n";
        return 4;
    }
    std::cout << "written" << std::endl;
    std::abort();
}
