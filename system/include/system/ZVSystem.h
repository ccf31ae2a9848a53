#pragma once

// The one object through which an application (or the system Python module) reaches the whole
// instrument software. It creates and owns the long-lived services (post-processing, the
// opened-files coordinator, the record database, the volume reducer, the storage image dispatcher
// and the image forwarder in front of it, export, the prompt registry), keeps the computer awake
// while it lives, and on request creates the microscope object (initialize_device). Every user
// question goes through the demultiplexer of callbacks().
//
// Threads: created, used and destroyed on one thread (the Qt main thread in the applications);
// every handler connected here runs on that thread. Nothing is locked.

#include <definitions/ZvModel.h>
#include <hardware/factory/EmulationZvModelArgument.h>

#include <boost/filesystem/path.hpp>

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace zv {

class CallbacksRegistry;
class PostProcessingManager;

namespace acquisition {
class Api;
}

namespace devices {
class Morvane;
class MorvaneInfo;
} // namespace devices

namespace export_core {
class Api;
}

namespace framedata {
class IImageDispatcher;
}

namespace storage {
class FrameAccessor;
class OpenedFilesCoordinator;
class RecordStore;
class VolFileManager;
} // namespace storage

namespace system {
struct ZVSystemArguments;
}

class ZVSystem : public QObject
{
    Q_OBJECT

public:
    /// What happens to a file recovered after a crash.
    enum class RecoveryPolicy
    {
        /// The coordinator's fileLoaded reports the outcome; the file stays open.
        ReportLoaded = 0,
        /// The recovered file is closed once saved and the coordinator's fileLoadingRequest asks
        /// the application to open it its own way.
        RequestLoading = 1,
    };

    /// isPrimary: whether this process is the primary instance of the application. An exception
    /// of a service's constructor leaves the system unconstructed.
    explicit ZVSystem(bool isPrimary);
    /// Waits for background recovery work, then destroys the services in reverse order.
    ~ZVSystem() override;
    ZVSystem(const ZVSystem&) = delete;
    ZVSystem& operator=(const ZVSystem&) = delete;

    /// What an emulated camera shows.
    enum class EmulatedCamera
    {
        /// The mock test data's recorded frames.
        MockData,
        /// Frames the optical bench renders from the emulated instrument's state, which answer a
        /// calibration's corrections.
        OpticalBench,
    };

    /// Creates the microscope object: emulation mocks and the built-in configuration unless
    /// emulationModel is ON, the configuration file when configurationPath is not empty, else the
    /// configuration manager. With reportConnectionErrors, each connection problem is logged at
    /// critical level now and shown as a prompt once the event loop runs, in order. With
    /// EmulatedCamera::OpticalBench an emulated model (OFF excepted) is the run commands' bench instrument: the
    /// bench renders the camera and follows the emulated unit, LED source and stage; the
    /// configuration is the bench's (devices/mock/BenchConfiguration.h), and the application
    /// configuration of this process becomes a copy of the user's own with the bench's short values
    /// ("appconfig_bench.xml" beside it; the user's file stays as it was).
    void initialize_device(devices::EmulationZvModel emulationModel, bool reportConnectionErrors,
                           const std::set<ZvModel>& acceptedModels, const boost::filesystem::path& configurationPath,
                           EmulatedCamera camera = EmulatedCamera::MockData);

    /// Applies the system's command-line options; false when the application must stop.
    bool handleArguments(const system::ZVSystemArguments& arguments);
    /// Makes sure the sample-data folder exists; a non-folder entry in its place is removed only
    /// when the user agrees (false: the user chose to stop).
    bool ensureSampleDataDirectory() const;
    /// Warns, until the user ticks "Don't show this again", when the GPU cannot run the advanced
    /// reconstruction; the setting "SkipRegularizationWarning" set to true skips it too.
    void warnUserAboutLackingRegularizationCapabilities();
    /// Every later call of the image forwarder goes to dispatcher (which must outlive it).
    void updateImageRouting(framedata::IImageDispatcher& dispatcher);
    /// Prints the state machines to the log; only after initialize_device.
    void printStates();

    /// Offers to recover the archive of an acquisition that did not finish, once per such
    /// acquisition; a refused recovery repairs the file in the background (awaited at destruction).
    void checkRecoverAfterCrash(RecoveryPolicy policy);
    /// Opens a file named on the command line (".vol" through the open-request handling, ".xvol"
    /// through the coordinator); the coordinator's fileLoaded tells the outcome.
    void loadFileOnOpening(const boost::filesystem::path& path);
    /// Asks the application to open the file (the coordinator's fileLoadingRequest).
    void requestLoadFile(const boost::filesystem::path& path);
    /// Receives every later request to open a .vol file at a time point (milliseconds, -1 for
    /// none) in place of the plain load into the main vol-file manager.
    void changeOpenVolFileRequestHandle(std::function<void(const QString&, std::int64_t)> handle);
    /// Called with every main frame accessor set up from now on, on this system's thread.
    void listenToFrameAccessorAvailability(std::function<void(std::shared_ptr<storage::FrameAccessor>)> listener);
    /// Starts the TCP command server on the port, replacing an earlier one; std::runtime_error
    /// when the port cannot be opened (the earlier server keeps serving then).
    void initializeTcpServer(std::uint16_t port);

    PostProcessingManager& postprocessing();
    storage::OpenedFilesCoordinator& openedFilesCoordinator();
    storage::VolFileManager& volfileManager();
    storage::RecordStore& segStorage();
    /// The storage dispatcher itself, not the forwarder.
    framedata::IImageDispatcher& storageImageDispatcher();
    export_core::Api& exportCore();
    CallbacksRegistry& callbacks();
    /// Only after initialize_device.
    devices::Morvane& morvane();
    const devices::MorvaneInfo& morvaneInfo();
    /// Only after initialize_device.
    acquisition::Api& acquisitionApi();
    std::shared_ptr<storage::FrameAccessor> mainFrameAccessor();

private:
    void connect_components();

    class Pimpl;
    std::unique_ptr<Pimpl> m_d;
};

} // namespace zv
