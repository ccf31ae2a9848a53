// Whatever opens an archive in the main vol-file manager, the system restores the post-processing
// stored in it, writes every later change back, and sets up the main frame accessor.

#include <system/ZVSystem.h>

#include "ZVSystem_P.h"

#include <system/LogAndThrow.h>

#include <api/StorageProcessingConnector.h>
#include <framestore/serialization/tiffutils.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>

#include <json/value.h>

namespace zv {

namespace {

constexpr const char* POSTPROCESSING_FILE = "postprocessing.json";

} // namespace

void ZVSystem::connect_components()
{
    Pimpl* d = m_d.get();
    connect(d->postProcessingManager.get(), &PostProcessingManager::modified, this, [d] { d->savePostProcessing(); });
    QObject::disconnect(d->archiveLoadedConnection);
    storage::VolFileManager& manager = volfileManager();
    d->archiveLoadedConnection = connect(&manager, &storage::VolFileManager::archiveLoaded, this,
                                         [this, d](const boost::filesystem::path&) { d->onArchiveLoaded(this); });
    // A new archive's wait for its first frame never outlives that archive.
    connect(&manager, &storage::VolFileManager::archiveClosed, this, [d] { d->onArchiveClosed(); });
}

void ZVSystem::listenToFrameAccessorAvailability(std::function<void(std::shared_ptr<storage::FrameAccessor>)> listener)
{
    m_d->frameAccessorListener = std::move(listener);
}

void ZVSystem::Pimpl::savePostProcessing()
{
    storage::VolFileManager& manager = openedFilesCoordinator->mainVolFile();
    storage::VolArchive* archive = manager.archive();
    if (!archive || manager.isReadOnly())
        return;
    storage::PostProcessingData data(std::make_unique<Json::Value>(postProcessingManager->serialize()),
                                     annotations::Annotations());
    archive->putFrameDataAtRoot(data, false, SerializeFormat::JSON, POSTPROCESSING_FILE);
}

void ZVSystem::Pimpl::onArchiveLoaded(QObject* system)
{
    onArchiveClosed();
    storage::VolFileManager& manager = openedFilesCoordinator->mainVolFile();
    const auto closing = manager.closingLock();
    storage::VolArchive* archive = manager.archive();
    if (!archive)
        return;
    bool loaded = false;
    try {
        const std::vector<storage::PostProcessingData> stored = archive->acquisitionData();
        if (!stored.empty()) {
            postProcessingManager->loadPostProcessings(stored.front().data());
            loaded = true;
        }
    } catch (const framedata::CorruptFile&) {
        callbacksRegistry->demultiplexer().warn("Corrupt file", "The post-processing could not be recovered", "",
                                                Callbacks::Ok);
    }
    if (!loaded)
        postProcessingManager->loadPostProcessings(Json::Value(Json::objectValue));
    postProcessingManager->setAppliesProcessing(false);
    if (archive->frameCount() > 0) {
        setUpMainFrameAccessor();
        return;
    }
    // A file an acquisition has just created: the accessor comes with its first frame. The wait
    // runs on this system's thread, as every reader of the accessor does, and belongs to this
    // archive alone.
    const std::uint64_t generation = archiveGeneration;
    framesChangedConnection = QObject::connect(
        &manager, &storage::VolFileManager::framesChanged, system,
        [this, generation] {
            if (generation != archiveGeneration)
                return;
            storage::VolFileManager& current = openedFilesCoordinator->mainVolFile();
            const storage::VolArchive* now = current.archive();
            if (!now || now->frameCount() == 0)
                return;
            onArchiveClosed();
            setUpMainFrameAccessor();
        },
        Qt::QueuedConnection);
}

void ZVSystem::Pimpl::onArchiveClosed()
{
    QObject::disconnect(framesChangedConnection);
    framesChangedConnection = {};
    ++archiveGeneration;
}

void ZVSystem::Pimpl::setUpMainFrameAccessor()
{
    storage::VolFileManager& manager = openedFilesCoordinator->mainVolFile();
    mainFrameAccessor = std::shared_ptr<storage::FrameAccessor>(manager.firstFrameAccessor());
    storage::FrameAccessor* accessor = mainFrameAccessor.get();
    ::StorageProcessingConnector::bindPostProcessing(*postProcessingManager, manager, *accessor);
    if (frameAccessorListener)
        frameAccessorListener(mainFrameAccessor);
    QObject::connect(
        accessor, &storage::FrameAccessor::archiveClosed, this,
        [this, accessor] {
            // Only the accessor it was made for: a newer one may have taken its place meanwhile.
            if (mainFrameAccessor.get() == accessor)
                mainFrameAccessor.reset();
        },
        static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::SingleShotConnection));
    accessor->reemitDataSignals();
}

} // namespace zv
