#include <system/ZVSystem.h>

#include "ZVSystem_P.h"

#include <system/LogAndThrow.h>
#include <system/ZVSystemArguments.h>

#include <cuda/Cuda.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <devices/Morvane.h>
#include <storage/vol_files/VolFileManager.h>
#include <zvtools/Exception.h>

#include <boost/filesystem/operations.hpp>

#include <QSettings>

#include <string>

namespace zv {

namespace {

constexpr const char* SKIP_REGULARIZATION_WARNING = "SkipRegularizationWarning";

} // namespace

ZVSystem::Pimpl::Pimpl(bool primary)
    : QObject(nullptr), postProcessingManager(std::make_unique<PostProcessingManager>(nullptr)),
      openedFilesCoordinator(std::make_unique<storage::OpenedFilesCoordinator>(nullptr)),
      recordStore(std::make_unique<storage::RecordStore>(storage::StorageType::Sqlite3)),
      volumeReducer(framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj)),
      storageImageDispatcher(std::make_unique<storage::ImageDispatcher>(*openedFilesCoordinator, *volumeReducer)),
      imageForwarder(std::make_unique<system::ImageForwarder>(*storageImageDispatcher)),
      exportCore(std::make_unique<export_core::Api>(*openedFilesCoordinator, *postProcessingManager)),
      callbacksRegistry(std::make_unique<CallbacksRegistry>()), isPrimary(primary)
{
    recoveryTasks.setCancelOnWait(false);
}

ZVSystem::Pimpl::~Pimpl()
{
    recoveryTasks.waitForFinished();
}

ZVSystem::ZVSystem(bool isPrimary) : QObject(nullptr), m_d(std::make_unique<Pimpl>(isPrimary))
{
    if (!m_d->sleepModeBlocker.success())
        system::systemLog()->warn("{}:{} Sleep mode could not be deactivated", ZV_HERE);
    connect_components();
}

ZVSystem::~ZVSystem()
{
    // The coordinator goes after the parts declared behind it and closes the file still open as it
    // goes: the system's handlers of the main vol file would run on parts already gone.
    QObject::disconnect(&m_d->openedFilesCoordinator->mainVolFile(), nullptr, this, nullptr);
}

bool ZVSystem::handleArguments(const system::ZVSystemArguments& arguments)
{
    if (arguments.printStates->value())
        printStates();
    appConfig::UserConfig& userConfig = *appConfig::UserConfig::getInstance();
    const bool saveHolograms = arguments.saveHolograms->value();
    system::systemLog()->info("{}:{} Saving holograms ? {}", ZV_HERE, saveHolograms);
    userConfig.setSaveHolograms(saveHolograms);
    const bool saveHWAF = arguments.saveHWAF->value();
    system::systemLog()->info("{}:{} Saving HW AF images ? {}", ZV_HERE, saveHWAF);
    userConfig.setSaveHWAF(saveHWAF);
    const bool emptyFOV = arguments.eFOV->value();
    system::systemLog()->info("{}:{} Using empty field of view ? {}", ZV_HERE, emptyFOV);
    userConfig.setEmptyFOV(emptyFOV);
    if (*arguments.trackSql)
        storage::RecordStore::enableTrackingSql(std::chrono::milliseconds(arguments.trackSql->filter()));
    if (const auto port = arguments.tcpPort->port) {
        try {
            initializeTcpServer(static_cast<std::uint16_t>(*port));
        } catch (const std::exception&) {
            m_d->callbacksRegistry->demultiplexer().warn(
                "Unable to open port",
                "Couldn't open port " + std::to_string(*port) + " for communication as requested.", "", Callbacks::Ok);
            return false;
        }
    }
    return true;
}

bool ZVSystem::ensureSampleDataDirectory() const
{
    try {
        getSampleDataPath(true);
        return true;
    } catch (const RuntimeError& error) {
        const std::string occupied = error.what();
        const Callbacks::StandardButton answer = m_d->callbacksRegistry->demultiplexer().requestChoice(
            Callbacks::Warning, "SampleData directory exists but isn't a folder",
            "Quorbel puts a set of data in a directory in your Documents, but somehow that directory isn't a folder "
            "(The path is "
                + occupied
                + "). Click Ok to erase the file and continue, or Abort to close the program and cleanup yourself.",
            "", {Callbacks::Ok, Callbacks::Abort}, Callbacks::Ok);
        if (answer == Callbacks::Abort)
            return false;
        // Only the entry in the folder's place goes, never a tree, and a link goes itself, not
        // what it points to: whatever the text says, nothing but a non-folder is removed.
        const boost::filesystem::path path(occupied);
        const boost::filesystem::file_status status = boost::filesystem::symlink_status(path);
        if (boost::filesystem::exists(status) && !boost::filesystem::is_directory(status))
            boost::filesystem::remove(path);
        getSampleDataPath(true);
        return true;
    }
}

void ZVSystem::warnUserAboutLackingRegularizationCapabilities()
{
    const QSettings settings;
    const bool skipped =
        settings.contains(SKIP_REGULARIZATION_WARNING) && settings.value(SKIP_REGULARIZATION_WARNING).toBool();
    if (Cuda::advancedProcessingsCapable() || skipped)
        return;
    m_d->callbacksRegistry->demultiplexer().warnDontShowAgain(
        SKIP_REGULARIZATION_WARNING, "Warning",
        "Advanced reconstruction and post processing algorithms have been disabled on your computer",
        "SARNIK ships with new advanced reconstruction methods that further improve the quality of your acquisitions. "
        "However, these algorithms require an Nvidia graphic card with at least 4GB of memory, and your system "
        "doesn't seem to match that requirement. \n\nContact Quorbel for more information.",
        Callbacks::Ok);
}

void ZVSystem::updateImageRouting(framedata::IImageDispatcher& dispatcher)
{
    m_d->imageForwarder->setTarget(dispatcher);
}

void ZVSystem::printStates()
{
    if (!m_d->morvane) {
        system::systemLog()->error("{}:{} State machines requested before the devices were initialised", ZV_HERE);
        return;
    }
    if (m_d->acquisitionApi)
        m_d->acquisitionApi->printStateMachine();
    m_d->morvane->printStateMachine();
}

PostProcessingManager& ZVSystem::postprocessing()
{
    return *m_d->postProcessingManager;
}

acquisition::Api& ZVSystem::acquisitionApi()
{
    if (!m_d->acquisitionApi)
        system::logAndThrow<LogicError>(ZV_HERE,
                                        "The acquisition interface is used before the devices were initialised");
    return *m_d->acquisitionApi;
}

storage::OpenedFilesCoordinator& ZVSystem::openedFilesCoordinator()
{
    return *m_d->openedFilesCoordinator;
}

storage::VolFileManager& ZVSystem::volfileManager()
{
    return m_d->openedFilesCoordinator->mainVolFile();
}

storage::RecordStore& ZVSystem::segStorage()
{
    return *m_d->recordStore;
}

framedata::IImageDispatcher& ZVSystem::storageImageDispatcher()
{
    return *m_d->storageImageDispatcher;
}

export_core::Api& ZVSystem::exportCore()
{
    return *m_d->exportCore;
}

CallbacksRegistry& ZVSystem::callbacks()
{
    return *m_d->callbacksRegistry;
}

devices::Morvane& ZVSystem::morvane()
{
    if (!m_d->morvane)
        system::logAndThrow<LogicError>(ZV_HERE, "The microscope is used before the devices were initialised");
    return *m_d->morvane;
}

const devices::MorvaneInfo& ZVSystem::morvaneInfo()
{
    return morvane().info();
}

std::shared_ptr<storage::FrameAccessor> ZVSystem::mainFrameAccessor()
{
    return m_d->mainFrameAccessor;
}

} // namespace zv
