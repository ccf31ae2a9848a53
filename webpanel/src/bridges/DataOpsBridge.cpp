#include "webpanel/bridges/DataOpsBridge.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"

#include <data_ops/DataOps.h>
#include <data_ops/DataOpsEvents.h>
#include <data_ops/IPhaseCoordinator.h>
#include <data_ops/IXVolWithMipsUpdater.h>
#include <data_ops/PhaseCoordinator.h>
#include <foundation/PathUtils.h>
#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <QFuture>
#include <QFutureWatcher>

#include <utility>

namespace zv::webpanel::widgets {

struct DataOpsBridge::Private
{
    Private(DataOpsBridge* owner, storage::OpenedFilesCoordinator& files, storage::RecordStore& store)
        : bridge(owner), openedFiles(files), records(store)
    {
    }

    QFutureWatcher<void> finishWatcher;
    std::unique_ptr<data_ops::IPhaseCoordinator> coordinator;
    std::unique_ptr<data_ops::IXVolWithMipsUpdater> updater;
    /// The last update's task and whether its end has not reached the bridge yet.
    QFuture<void> update;
    bool updating = false;
    bool success = false;
    QString message;
    boost::filesystem::path outputFolder;
    bool cancelled = false;
    DataOpsBridge* bridge;
    storage::OpenedFilesCoordinator& openedFiles;
    storage::RecordStore& records;

    bool refuseWhileExtracting(const char* slot) const
    {
        if (!coordinator)
            return false;
        webpanelLog()->error("{}:{} {}: an extraction is still running", ZV_HERE, slot);
        return true;
    }

    /// folder: where the extraction writes, told to the page at its successful end.
    void start(std::unique_ptr<data_ops::IPhaseCoordinator> created, bool fromXvol,
               const boost::filesystem::path& folder)
    {
        coordinator = std::move(created);
        success = true;
        message.clear();
        outputFolder = folder;
        cancelled = false;
        data_ops::DataOpsEvents& events = coordinator->events();
        connect(&events, &data_ops::DataOpsEvents::extractDone, bridge, [this, fromXvol] { onDone(fromXvol); });
        connect(&events, &data_ops::DataOpsEvents::extractError, bridge, [this](const QString& text) {
            success = false;
            message = text;
        });
        connect(&events, &data_ops::DataOpsEvents::phaseStarted, bridge, &DataOpsBridge::phaseStarted);
        connect(&events, &data_ops::DataOpsEvents::phaseProgress, bridge, &DataOpsBridge::phaseProgress);
        coordinator->extract();
    }

    void onDone(bool fromXvol)
    {
        if (fromXvol) {
            // Whatever the outcome: the archive records that its automatic extraction is done.
            guardSlot(ZV_HERE, "extractDone", [this] {
                if (!finishWatcher.isRunning())
                    finishWatcher.setFuture(openedFiles.markAutoExtractAsFinished());
                finishWatcher.waitForFinished();
            });
        }
        // The worker has emitted its last signal; the coordinator's destructor waits for its end.
        coordinator.reset();
        // A success names the folder the desktop is asked to show; a failure keeps its reason, a
        // cancelled run names nothing.
        emit bridge->extractFinished(success, success && !cancelled ? zv::qstringFromPath(outputFolder) : message);
    }
};

DataOpsBridge::DataOpsBridge(WebChannelHelper& channel, storage::OpenedFilesCoordinator& openedFiles,
                             storage::RecordStore& records)
    : m_d(std::make_unique<Private>(this, openedFiles, records))
{
    channel.registerObject(QStringLiteral("data_ops_api"), this);
}

DataOpsBridge::~DataOpsBridge()
{
    // Running work must not outlive the objects it uses: the coordinator's destructor cancels and
    // waits for its worker; the updater's pool task is cancelled and waited for here.
    if (m_d->updater)
        m_d->updater->cancel();
    m_d->update.waitForFinished();
    m_d->message.clear();
    m_d->updater.reset();
    m_d->coordinator.reset();
    m_d->finishWatcher.waitForFinished();
}

bool DataOpsBridge::startExtractXVol()
{
    return guardSlot(ZV_HERE, "startExtractXVol", [this] {
        if (m_d->refuseWhileExtracting("startExtractXVol"))
            return false;
        m_d->start(data_ops::createPhaseCoordinator(m_d->openedFiles), true,
                   data_ops::PhaseCoordinator::outputFolderFor(m_d->openedFiles.mainXvolFile().path()));
        return true;
    });
}

bool DataOpsBridge::startExtractSeg(int resultId)
{
    return guardSlot(ZV_HERE, "startExtractSeg", [this, resultId] {
        if (m_d->refuseWhileExtracting("startExtractSeg"))
            return false;
        const boost::filesystem::path path = m_d->records.getCurrentSegmentationPath();
        m_d->start(data_ops::createSegmentationCoordinator(m_d->records.getCurrentSegmentation(), path,
                                                           storage::ResultId(resultId)),
                   false, data_ops::PhaseCoordinator::outputFolderFor(path));
        return true;
    });
}

void DataOpsBridge::cancelExtract()
{
    guardSlot(ZV_HERE, "cancelExtract", [&] {
        if (m_d->coordinator) {
            m_d->cancelled = true;
            m_d->coordinator->cancel();
        }
    });
}

bool DataOpsBridge::mipsComputed()
{
    return guardSlot(ZV_HERE, "mipsComputed", [this] { return m_d->openedFiles.mainXvolFile().xvolIsComplete(); });
}

void DataOpsBridge::cancelComputeMips()
{
    guardSlot(ZV_HERE, "cancelComputeMips", [&] {
        if (m_d->updater)
            m_d->updater->cancel();
    });
}

bool DataOpsBridge::updateXVolWithMips()
{
    return guardSlot(ZV_HERE, "updateXVolWithMips", [this] {
        if (m_d->updating) {
            webpanelLog()->error("{}:{} updateXVolWithMips: an update is still running", ZV_HERE);
            return false;
        }
        // No .xvol open: refused here rather than by the task on the pool.
        m_d->openedFiles.mainXvolFile();
        // The end of the last run has been delivered; its task may still be returning.
        m_d->update.waitForFinished();
        m_d->updater = data_ops::createXVolWithMipsUpdater(m_d->openedFiles);
        connect(&m_d->updater->events(), &data_ops::DataOpsEvents::xvolUpdateWithMipsFinished, this,
                [this](bool success, const QString& message) {
                    m_d->updating = false;
                    emit xvolUpdatedWithMips(success, message);
                });
        m_d->updating = true;
        m_d->update = m_d->updater->updateXVolWithMips();
        return true;
    });
}

} // namespace zv::webpanel::widgets
