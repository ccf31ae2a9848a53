#pragma once

// The members of ZVSystem, in the order they are built; they are destroyed in the reverse order,
// so that each goes before what it refers to (the dispatchers and export before the coordinator,
// the reducer and the post-processing; the microscope before the registry it reports to).

#include <system/ImageForwarder.h>
#include <system/TcpServerCommands.h>

#include <acquisition/Api.h>
#include <api/PostProcessingManager.h>
#include <devices/impls/MorvaneImpl.h>
#include <export_core/ExportApi.h>
#include <foundation/SleepModeBlocker.h>
#include <framestore/processing/VolumeReducer.h>
#include <record_store/RecordStore.h>
#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <zvtools/CallbacksRegistry.h>

#include <boost/filesystem/path.hpp>

#include <QFutureSynchronizer>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace zv::storage {
class FrameAccessor;
}

namespace zv {

class ZVSystem::Pimpl : public QObject
{
public:
    explicit Pimpl(bool primary);
    /// Waits for every background recovery job, then the members go in reverse order.
    ~Pimpl() override;

    /// The bench instrument's application configuration while it is in force (the override of
    /// getAppConfigPath); goes last.
    std::shared_ptr<boost::filesystem::path> benchAppConfig;
    std::unique_ptr<PostProcessingManager> postProcessingManager;
    std::unique_ptr<storage::OpenedFilesCoordinator> openedFilesCoordinator;
    std::unique_ptr<storage::RecordStore> recordStore;
    std::unique_ptr<framedata::IVolumeReducer> volumeReducer;
    std::unique_ptr<storage::ImageDispatcher> storageImageDispatcher;
    std::unique_ptr<system::ImageForwarder> imageForwarder;
    std::unique_ptr<export_core::Api> exportCore;
    std::unique_ptr<devices::MorvaneImpl> morvane;
    std::unique_ptr<CallbacksRegistry> callbacksRegistry;
    std::unique_ptr<acquisition::Api> acquisitionApi;
    std::unique_ptr<TcpServerCommands> tcpServer;
    std::shared_ptr<storage::FrameAccessor> mainFrameAccessor;
    SleepModeBlocker sleepModeBlocker;
    std::function<void(const QString&, std::int64_t)> openVolFileRequestHandle;
    std::function<void(std::shared_ptr<storage::FrameAccessor>)> frameAccessorListener;
    bool isPrimary;
    QMetaObject::Connection archiveLoadedConnection;
    QFutureSynchronizer<void> recoveryTasks;
    /// The wait of a new archive for its first frame; dropped at every load and close.
    QMetaObject::Connection framesChangedConnection;
    /// Counts loads and closes, so that a wait already queued for an earlier archive does nothing.
    std::uint64_t archiveGeneration = 0;

    // Open-archive tracking (OpenArchiveTracking.cpp); system: the context of the handlers.
    void savePostProcessing();
    void onArchiveLoaded(QObject* system);
    void onArchiveClosed();
    void setUpMainFrameAccessor();
    // File opening (FileOpening.cpp).
    void openVolFileRequest(const QString& path, std::int64_t timestamp);
};

} // namespace zv
