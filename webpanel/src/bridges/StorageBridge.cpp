/*
 * Answers the page's questions about stored data and opens files for it. Queries pick their source
 * by the coordinator's mode, and those that also support segmentations ask the record store
 * afterwards. Loading is different: it runs on a worker queue and answers through the fileLoaded
 * signal, while queries and file dialogs return their result directly. The worker is started
 * before the page can reach the bridge and stopped before anything else is torn down, because
 * queued loads use the private data by raw pointer.
 */
#include "webpanel/bridges/StorageBridge.h"

#include "StorageBridge_P.h"

#include "../impl/Tokens.h"
#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SaveDialogPaths.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"

#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/utils/FileSystem.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <storage/vol_files/index/FrameDescription.h>
#include <storage/vol_files/index/FramesContentMap.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>
#include <storage/xvol_files/index/VolMetaData.h>

#include <record_store/AcquisitionMetadataEntry.h>
#include <record_store/CycleLocation.h>
#include <record_store/Definitions.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/WrongFileVersion.h>

#include <definitions/ImageIdentifier.h>
#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoChannel.h>
#include <foundation/AsyncFutureQueue.h>
#include <foundation/DateTime.h>
#include <foundation/PathUtils.h>
#include <foundation/RAIIGuard.h>
#include <foundation/ProcessUtils.h>
#include <framestore/annotations/RIPlane.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <networking/TcpSarnikClient.h>
#include <networking/TcpSarnikServer.h>
#include <zvtools/Exception.h>
#include <zvtools/PreferenceStore.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStorageInfo>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv::webpanel::widgets {

namespace {

// An .xvol that is still being written counts as open just like one being read, so the queries
// that rely on this also answer while it is being written. A .vol does not count.
bool xvolOpen(Mode mode)
{
    return mode == Mode::XVOL_WRITING || mode == Mode::XVOL_READING;
}

/// What the page tells of a file that storage refused or failed to open, with storage's reason.
QString cannotOpen(const QString& path, const QString& reason)
{
    return QStringLiteral("The file %1 cannot be opened: %2").arg(path, reason);
}

} // namespace

// Runs on the worker queue, put there by loadFile(). Both routes, segmentation and coordinator,
// leave their outcome in success and message, so a single emit at the end reports success, refusal
// and exception alike.
void StorageBridge::Private::load(const QString& path)
{
    bool success = false;
    QString message;
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Could not load file",
        [&] {
            // Only the part after the last dot decides, and case matters: "cells.v2.seg" goes to
            // the record store, while any other suffix is left to the coordinator to accept or
            // refuse.
            if (QFileInfo(path).suffix() == QLatin1String("seg")) {
                logger::guard(
                    LOGGER_NAME, ZV_HERE, "Could not load file",
                    [&] {
                        // A wrong version is caught here to keep its own explanation. Left to the
                        // surrounding guard, it would be reported as a corrupted file, which is
                        // what the guard's handler says of every other failure.
                        try {
                            recordStore.openSegmentation(path.toStdString());
                            success = true;
                        } catch (const zv::storage::WrongFileVersion& e) {
                            message = QString::fromStdString(e.what());
                        }
                    },
                    [&] { message = QStringLiteral("The .seg file seems corrupted: ") + path; });
            } else {
                // A refusal is announced on this thread, during the load: its reason is the answer.
                const QMetaObject::Connection refusal = QObject::connect(
                    &coordinator, &zv::storage::OpenedFilesCoordinator::loadRefused,
                    [&](const QString& reason, const bfs::path&) { message = cannotOpen(path, reason); });
                // The handler captures message and path by reference, so it must be gone before
                // this call ends. The guard disconnects it on normal return and also when load()
                // throws; otherwise a later refusal would write into dead variables.
                const zv::RAIIGuard disconnect([] {}, [&refusal] { QObject::disconnect(refusal); });
                success = coordinator.load(path.toStdString());
            }
        },
        [&](const std::string& what) {
            // Reached when the coordinator throws instead of refusing. The exception text then
            // takes the place of a refusal reason, so the page sees the same wording for both.
            success = false;
            message = cannotOpen(path, QString::fromStdString(what));
        });
    if (success)
        webpanelLog()->info("{}:{} Opened {} for the page", ZV_HERE, path.toStdString());
    // Emitted from the worker thread. Receivers living on another thread get it queued under Qt's
    // automatic connection type, so they may see it after this method has returned.
    emit bridge->fileLoaded(success, message);
}

StorageBridge::StorageBridge(WebChannelHelper& channel, zv::storage::OpenedFilesCoordinator& coordinator,
                             zv::storage::RecordStore& recordStore, zv::storage::FileSystem& fileSystem)
    : m_d(std::make_unique<Private>(*this, coordinator, recordStore, fileSystem))
{
    // Done before the connections below: a queued signal carries its arguments as meta types, and
    // fileLoadingRequest delivers a bfs::path that way.
    zv::registerStorageMetaTypes();
    // One process object serves the bridge for its whole life; each start of the viewer reuses it,
    // and so the finished connection below is needed only once.
    m_d->viewerProcess = new QProcess(this);
    // The coordinator may emit from a thread of its own: every handler runs on this object's thread.
    connect(
        &coordinator, &zv::storage::OpenedFilesCoordinator::fileLoaded, this,
        [this](bool success) { emit fileLoaded(success, QString()); }, Qt::QueuedConnection);
    connect(
        &coordinator, &zv::storage::OpenedFilesCoordinator::fileLoadingRequest, this,
        [this](const bfs::path& path) { emit fileLoadingRequested(toQString(path)); }, Qt::QueuedConnection);
    // This also fires when the viewer ends while connectViewer() is still waiting for it.
    // onViewerFinished() then merely sets a flag, since the waiting loop is using the client and
    // drops it itself.
    connect(m_d->viewerProcess, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) { m_d->onViewerFinished(exitCode, status); });
    // The worker runs before the object is registered, so a loadFile() call from the page finds
    // the queue ready.
    m_d->worker.start();
    channel.registerObject(QStringLiteral("storage"), this);
}

StorageBridge::~StorageBridge()
{
    // First of all steps: a running load uses Private and emits through this bridge, so nothing it
    // touches may go while the worker is alive.
    m_d->worker.stopAndWait();
    m_d->folderStore.reset();
    m_d->viewerClient.reset();
    // The viewer goes with the process object; the finished handler must not run on a half
    // destroyed bridge.
    disconnect(m_d->viewerProcess, nullptr, this, nullptr);
    // A running viewer is killed without being asked to close, and then waited for, so that the
    // process object is not deleted while its program still runs.
    if (m_d->viewerProcess->state() != QProcess::NotRunning) {
        m_d->viewerProcess->kill();
        m_d->viewerProcess->waitForFinished();
    }
    // Deleted here although the bridge is its parent, so that the process is gone before the
    // members are. Its destructor removes it from the parent's children, hence no second deletion.
    delete m_d->viewerProcess;
}

void StorageBridge::closeFile()
{
    guardSlot(ZV_HERE, "closeFile", [&] { m_d->coordinator.close(false); });
}

bool StorageBridge::shouldWarnForMigration(QString path)
{
    return guardSlot(ZV_HERE, "shouldWarnForMigration", [&] {
        const bfs::path file = path.toStdString();
        // The existence test comes first and short-circuits: for a missing file the answer is
        // false and the record store is not asked to inspect it.
        return m_d->fileSystem.exists(file) && m_d->recordStore.isMigrationRequired(file);
    });
}

void StorageBridge::loadFile(QString path)
{
    guardSlot(ZV_HERE, "loadFile", [&] {
        Private* d = m_d.get();
        const QString copy = path;
        // Returns at once; the outcome arrives later through fileLoaded. The job captures the path
        // by value because the slot's argument is gone by the time it runs. The raw pointer d
        // stays valid because the destructor stops the worker before Private is released.
        m_d->worker.enqueue<void>(std::function<void()>([d, copy] { d->load(copy); }),
                                  zv::AsyncFutureQueue::Priority::Normal);
    });
}

bool StorageBridge::closeSegmentation()
{
    return guardSlot(ZV_HERE, "closeSegmentation", [&] { return m_d->recordStore.closeCurrentSegmentation(); });
}

bool StorageBridge::hasOpenFile() const
{
    // Asks the coordinator alone. The record store, through which load() opens a .seg file, is not
    // consulted, so use the other queries' hasSegmentationOpen() test where a segmentation
    // matters.
    return m_d->coordinator.mode() != Mode::NO_FILE;
}

QString StorageBridge::filePath() const
{
    return guardSlot(ZV_HERE, "filePath", [&] { return toQString(m_d->coordinator.currentFile()); });
}

bool StorageBridge::allDataReconstructed() const
{
    return guardSlot(ZV_HERE, "allDataReconstructed", [&] {
        const Mode mode = m_d->coordinator.mode();
        if (xvolOpen(mode))
            return !m_d->coordinator.mainXvolFile().reconstructionNeeded();
        if (mode == Mode::VOL) {
            zv::storage::VolArchive* archive = m_d->coordinator.mainVolFile().archive();
            // For a .vol, reconstructed means that no frame is pending. A .vol without an archive
            // answers false, the same as having no file, so false alone does not prove that work
            // is left.
            return archive != nullptr && archive->pendingFrames(0, -1).empty();
        }
        webpanelLog()->error("{}:{} No xvol/vol file loaded", ZV_HERE);
        return false;
    });
}

QJsonObject StorageBridge::setupMetadata() const
{
    return guardSlot(ZV_HERE, "setupMetadata", [&] {
        if (!xvolOpen(m_d->coordinator.mode())) {
            webpanelLog()->error("{}:{} SetupMetadata is only available when an XVOL file is open", ZV_HERE);
            return QJsonObject();
        }
        return propertyToQJson(m_d->coordinator.mainXvolFile().index().setupMetadata());
    });
}

QJsonObject StorageBridge::acquisitionMetadata() const
{
    return guardSlot(ZV_HERE, "acquisitionMetadata", [&] {
        // Both sources fill setup and openPath, so the part that builds the answer is the same for
        // .xvol and .seg. Every branch that leaves setup empty returns before it is dereferenced.
        std::optional<zv::SetupMetadata> setup;
        bfs::path openPath;
        if (xvolOpen(m_d->coordinator.mode())) {
            const zv::storage::AsyncXvolArchive& archive = m_d->coordinator.mainXvolFile();
            setup.emplace(archive.index().setupMetadata());
            openPath = archive.path();
        } else if (m_d->recordStore.hasSegmentationOpen()) {
            // The inner guard turns a failed read into false, its fallback value; the lambda
            // itself can only return true. The caller then gets an empty object instead of a
            // half-filled one.
            const bool read = guardSlot(
                ZV_HERE, FailureText{"Error retrieving acquisition metadata"},
                [&] {
                    const zv::storage::AcquisitionMetadataEntry entry =
                        m_d->recordStore.getCurrentSegmentation().readTransaction()->getAcquisitionMetadata();
                    setup.emplace(entry.settings, "SetupMetadata");
                    // A segmentation keeps the overlap beside its settings, not inside them, so it
                    // is copied into the SetupMetadata built here. Without this step the answer
                    // would carry that object's initial overlap.
                    setup->gridscanOverlap().setValue(entry.gridscanOverlap);
                    openPath = m_d->recordStore.getCurrentSegmentationPath();
                    return true;
                },
                false);
            if (!read)
                return QJsonObject();
        } else {
            webpanelLog()->error("{}:{} AcquisitionMetadata is only available when an XVOL or SEG file is open",
                                 ZV_HERE);
            return QJsonObject();
        }
        const zv::AcquisitionSettings& settings = setup->acquisitionSettings();
        // The path is replaced on a clone, which leaves the settings untouched. The page thus
        // receives the location of the file that is open now, not the save path recorded in it.
        // The cast relies on clone() returning the same property type as its source.
        const auto savePath = std::static_pointer_cast<zv::SimpleProperty<bfs::path>>(settings.savePath().clone());
        savePath->setValue(openPath);
        QJsonObject result;
        // Each property is stored under its own name(), so renaming a property changes the key the
        // page has to read.
        const auto add = [&](const zv::Property& property) {
            result.insert(QString::fromStdString(property.name()), propertyToQJson(property));
        };
        add(settings.areas());
        add(settings.locations());
        add(settings.mountingMediumRI());
        add(settings.wellplate());
        add(*savePath);
        add(settings.measurementPeriod());
        add(setup->gridscanOverlap());
        return result;
    });
}

// Cycles count from zero. The result is -1 for a .vol with no archive or no frames, but 0 when
// nothing is open or the lookup fails, so 0 can mean either a first cycle or no answer.
int StorageBridge::lastAcquisitionCycle() const
{
    return guardSlot(
        ZV_HERE, FailureText{"Could not find the last acquisition cycle"},
        [&] {
            const Mode mode = m_d->coordinator.mode();
            if (xvolOpen(mode)) {
                const zv::storage::AsyncXvolArchive& archive = m_d->coordinator.mainXvolFile();
                const int stored = archive.index().setupMetadata().acquisitionSettings().lastKnownCycle().value();
                // -1 marks a last cycle that was not recorded in the settings; the calibration
                // qualities are then asked instead.
                if (stored != -1)
                    return stored;
                return archive.getCalibQualities().lastKnownCycle().value();
            }
            if (mode == Mode::VOL) {
                zv::storage::VolArchive* archive = m_d->coordinator.mainVolFile().archive();
                if (archive == nullptr)
                    return -1;
                // The size is cast to int before 1 is subtracted, so that an empty map gives -1
                // rather than a wrapped unsigned value. Five frames give cycle 4.
                return static_cast<int>(archive->framesContent().size()) - 1;
            }
            if (m_d->recordStore.hasSegmentationOpen()) {
                const zv::storage::AcquisitionMetadataEntry entry =
                    m_d->recordStore.getCurrentSegmentation().readTransaction()->getAcquisitionMetadata();
                const int stored = entry.settings.lastKnownCycle().value();
                if (stored != -1)
                    return stored;
                try {
                    // Reading this value may throw when no calibration quality was stored; the
                    // planned number of measurements then stands in. With 10 measurements the last
                    // cycle is 9.
                    return entry.calibQualities.lastKnownCycle().value();
                } catch (const zv::RuntimeError&) {
                    webpanelLog()->warn(
                        "{}:{} Calibration quality not available, returning the settings measurement numbers", ZV_HERE);
                    return entry.settings.measurementNumber().value() - 1;
                }
            }
            return 0;
        },
        0);
}

// The result is in milliseconds, while the stored times are in seconds, hence the factor 1000 in
// each branch. 0 stands for no file, no usable time or a failed read.
double StorageBridge::totalAcquisitionDuration() const
{
    return guardSlot(
        ZV_HERE, FailureText{"Could not retrieve the total duration"},
        [&] {
            if (xvolOpen(m_d->coordinator.mode()))
                return m_d->coordinator.mainXvolFile().findLastTimepoint().count() * 1000.0;
            if (m_d->coordinator.mode() == Mode::VOL) {
                // The span of its frames' times; a single frame says its own time, as the newest
                // frame of an .xvol does.
                zv::storage::VolArchive* archive = m_d->coordinator.mainVolFile().archive();
                if (archive == nullptr)
                    return 0.0;
                // Left empty until a finite time is seen, so that 0 seconds remains a valid frame
                // time and no sentinel is needed. The extremes are searched for, so the frames
                // need not be in time order.
                std::optional<double> first, last;
                for (const zv::storage::FrameDescription& frame : archive->framesContent()) {
                    const double seconds = frame.time().value().count();
                    // A NaN or infinite time would spoil the minimum, the maximum or their
                    // difference, so such a frame is passed over.
                    if (!std::isfinite(seconds))
                        continue;
                    first = std::min(first.value_or(seconds), seconds);
                    last = std::max(last.value_or(seconds), seconds);
                }
                if (!first)
                    return 0.0;
                // Frames at 10 s and 25 s give 15000 ms. A single frame at 10 s gives 10000 ms,
                // not 0; several frames that share one time are treated the same way.
                return (*first == *last ? *last : *last - *first) * 1000.0;
            }
            if (m_d->recordStore.hasSegmentationOpen()) {
                // The transaction is kept in a variable because the cycle query, the location
                // query and the annotation reads below all go through it.
                const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
                std::optional<long long> lastCycle;
                for (const zv::storage::CycleLocation& point : reading->getAllCycleLocations())
                    lastCycle = std::max(lastCycle.value_or(point.first), point.first);
                // Starts at 0, which is also the answer when the segmentation has no cycles or no
                // location has a plane at the last one.
                double longest = 0.0;
                if (lastCycle) {
                    for (const zv::storage::LocationInfo& location : reading->getAllLocations()) {
                        // The try sits inside the loop so that one location without a plane is
                        // skipped and the remaining ones still count towards the longest time.
                        try {
                            const auto annotations = reading->getMipAnnotations(
                                location.locationId, zv::CycleId(static_cast<int>(*lastCycle)));
                            longest = std::max(longest, annotations.timepoint().value().count() * 1000.0);
                        } catch (const std::exception&) {
                            // A location without a stored plane at the last cycle has no say.
                        }
                    }
                }
                return longest;
            }
            webpanelLog()->warn("{}:{} No file opened", ZV_HERE);
            return 0.0;
        },
        0.0);
}

QJsonObject StorageBridge::pauseList() const
{
    return guardSlot(ZV_HERE, "pauseList", [&] {
        if (xvolOpen(m_d->coordinator.mode()))
            return propertyToQJson(m_d->coordinator.mainXvolFile().index().pauses());
        if (m_d->recordStore.hasSegmentationOpen()) {
            // A failed segmentation read gives the page an empty object and this specific failure
            // text, instead of being handled by the slot's outer guard.
            return guardSlot(
                ZV_HERE, FailureText{"Error retrieving list of acquisition pauses"},
                [&] {
                    // The read transaction is a temporary that lives until the end of this full
                    // expression, so the conversion to JSON is finished before it is released.
                    // Splitting the chain across statements needs a variable that holds the
                    // transaction.
                    return propertyToQJson(m_d->recordStore.getCurrentSegmentation()
                                               .readTransaction()
                                               ->getAcquisitionMetadata()
                                               .pausesInfo);
                },
                QJsonObject());
        }
        webpanelLog()->error("{}:{} List of acquisition pauses is only available when a XVOL or SEG file is open",
                             ZV_HERE);
        return QJsonObject();
    });
}

QJsonObject StorageBridge::calibQualityMap() const
{
    return guardSlot(ZV_HERE, "calibQualityMap", [&] {
        if (xvolOpen(m_d->coordinator.mode()))
            return propertyToQJson(m_d->coordinator.mainXvolFile().getCalibQualities());
        if (m_d->recordStore.hasSegmentationOpen()) {
            return guardSlot(
                ZV_HERE, FailureText{"Error retrieving calib quality map"},
                [&] {
                    // Conversion happens inside the one expression for the same reason as in
                    // pauseList(): the temporary transaction must outlast it.
                    return propertyToQJson(m_d->recordStore.getCurrentSegmentation()
                                               .readTransaction()
                                               ->getAcquisitionMetadata()
                                               .calibQualities);
                },
                QJsonObject());
        }
        webpanelLog()->error("{}:{} CalibrationQuality map is only available when an XVOL or SEG file is open",
                             ZV_HERE);
        return QJsonObject();
    });
}

QJsonObject StorageBridge::publicMetas() const
{
    return guardSlot(ZV_HERE, "publicMetas", [&] {
        if (m_d->coordinator.mode() == Mode::VOL) {
            // A .vol keeps the same three values in its own index.
            const zv::storage::AcquisitionIndex& index = m_d->coordinator.mainVolFile().index();
            return QJsonObject{{QStringLiteral("sarnikVersion"), QString::fromStdString(index.sarnikVersion().value())},
                               {QStringLiteral("acquisitionDate"),
                                QString::fromStdString(zv::dateTimeToIsoString(index.acquisitionDate().value()))},
                               {QStringLiteral("microscopeSerial"),
                                QString::fromStdString(index.microscopeDescription().serial().value())}};
        }
        if (!xvolOpen(m_d->coordinator.mode())) {
            webpanelLog()->error("{}:{} file metadata is only available when a VOL or XVOL file is open", ZV_HERE);
            return QJsonObject();
        }
        const zv::storage::AssayIndex index = m_d->coordinator.mainXvolFile().index();
        // The keys have to stay identical to those of the .vol branch, so that the page can read
        // either kind of file without knowing which is open.
        return QJsonObject{{QStringLiteral("sarnikVersion"), QString::fromStdString(index.sarnikVersion().value())},
                           {QStringLiteral("acquisitionDate"),
                            QString::fromStdString(zv::dateTimeToIsoString(index.acquisitionDate().value()))},
                           {QStringLiteral("microscopeSerial"),
                            QString::fromStdString(index.microscopeDescription().serial().value())}};
    });
}

float StorageBridge::acquisitionSize() const
{
    return guardSlot(ZV_HERE, "acquisitionSize", [&] {
        if (!xvolOpen(m_d->coordinator.mode())) {
            webpanelLog()->error("{}:{} sizeOnDisk is only available when an XVOL file is open", ZV_HERE);
            return 0.0f;
        }
        // A float holds 24 significant bits, so a whole number above 16,777,216 may come back
        // rounded; treat the result as a size to display, not as an exact count.
        return static_cast<float>(m_d->coordinator.mainXvolFile().index().acquisitionSize().value());
    });
}

// Each image is an array read by position: cycle, location, gridscan index, content. Entries from
// a .vol carry a fifth element, the time in milliseconds. Without an open file the list is empty
// and nothing is logged.
QJsonArray StorageBridge::allImages() const
{
    QJsonArray images;
    guardSlot(ZV_HERE, "allImages", [&] {
        if (xvolOpen(m_d->coordinator.mode())) {
            for (const zv::ImageIdentifier& image : m_d->coordinator.mainXvolFile().allAvailableContents()) {
                // content is a pair: the first part tells RI from fluorescence, and the second,
                // the channel, is read only when the first is not RI.
                const QString content = image.content.first == zv::ContentType::RI
                                            ? QStringLiteral("RI")
                                            : QString::fromStdString(zv::fluoChannelToString(image.content.second));
                images.append(QJsonArray{image.cycle.value(), propertyToQJson(image.location), image.index, content});
            }
            return;
        }
        if (m_d->coordinator.mode() == Mode::VOL) {
            // A .vol is one location: its frames, counted from the first, each with the time the
            // viewer shows it at (a .vol's frames need not follow a period).
            zv::storage::VolFileManager& manager = m_d->coordinator.mainVolFile();
            zv::storage::VolArchive* archive = manager.archive();
            if (archive == nullptr)
                return;
            const zv::storage::AcquisitionIndex& index = manager.index();
            const QJsonObject location = propertyToQJson(index.location());
            const int gridscan = index.gridscanIndex().value();
            // Held by value for the whole loop, since frame is a reference into it.
            const zv::storage::FramesContentMap frames = archive->framesContent();
            // The position in the map serves as the cycle number, which matches
            // lastAcquisitionCycle(): with five frames both end at 4.
            for (std::size_t position = 0; position < frames.size(); ++position) {
                const zv::storage::FrameDescription& frame = frames[position];
                const double milliseconds = frame.time().value().count() * 1000.0;
                // One frame yields one entry per content, all with the same position and time: RI
                // plus two channels gives three entries, and a frame with neither gives none.
                const auto add = [&](const QString& content) {
                    images.append(QJsonArray{static_cast<qint64>(position), location, gridscan, content, milliseconds});
                };
                if (frame.hasRiVol().value())
                    add(QStringLiteral("RI"));
                for (std::size_t channel = 0; channel < frame.fluoChannels().size(); ++channel)
                    add(QString::fromStdString(frame.fluoChannels()[channel].value()));
            }
            return;
        }
        if (!m_d->recordStore.hasSegmentationOpen())
            return;
        guardSlot(ZV_HERE, FailureText{"Error retrieving number of cycles"}, [&] {
            const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
            // A segmentation point knows only its cycle and location, so the gridscan index is -1
            // and the content is given as RI.
            for (const zv::storage::CycleLocation& point : reading->getAllCycleLocations())
                images.append(QJsonArray{static_cast<qint64>(point.first), propertyToQJson(point.second), -1,
                                         QStringLiteral("RI")});
        });
    });
    return images;
}

qint64 StorageBridge::spaceAvailableOnDiskForFile(QString file)
{
    return guardSlot(ZV_HERE, "spaceAvailableOnDiskForFile", [&] {
        // The volume is looked up by the file's folder, so the file itself need not exist yet; a
        // relative path is resolved against the current directory.
        const QStorageInfo volume(QFileInfo(file).absolutePath());
        // A folder that does not exist is on no volume: nothing is free there.
        return volume.isValid() ? volume.bytesAvailable() : qint64(0);
    });
}

QString StorageBridge::getSaveFileName(QString caption, QString dirKeyFromSettings, QString filter,
                                       QString suggestedPath)
{
    return guardSlot(ZV_HERE, "getSaveFileName", [&] {
        // An explicit suggestion wins. The folder remembered under the settings key is looked up
        // only when there is none, and with neither the dialog chooses where to start.
        QString start = suggestedPath;
        if (start.isEmpty() && !dirKeyFromSettings.isEmpty())
            start = m_d->folderStore->getPathFromSettings(dirKeyFromSettings);
        const QString chosen = QFileDialog::getSaveFileName(nullptr, caption, start, filter);
        rememberSaveDialogPath(chosen);
        // A cancelled dialog returns an empty name, which must not overwrite the remembered
        // folder. An empty key means that the caller wants nothing remembered.
        if (!chosen.isEmpty() && !dirKeyFromSettings.isEmpty())
            m_d->folderStore->setPathToSettings(dirKeyFromSettings, chosen);
        return chosen;
    });
}

QString StorageBridge::getLoadFileName(QString caption, QString dirKeyFromSettings, QString filter)
{
    return guardSlot(ZV_HERE, "getLoadFileName", [&] {
        // Shares its settings keys with getSaveFileName(): using the same key in both makes a save
        // dialog open where the last file was loaded, and the other way round.
        const QString start =
            dirKeyFromSettings.isEmpty() ? QString() : m_d->folderStore->getPathFromSettings(dirKeyFromSettings);
        const QString chosen = QFileDialog::getOpenFileName(nullptr, caption, start, filter);
        if (!chosen.isEmpty() && !dirKeyFromSettings.isEmpty())
            m_d->folderStore->setPathToSettings(dirKeyFromSettings, chosen);
        return chosen;
    });
}

QString StorageBridge::getAvailableFileName(QString path)
{
    return guardSlot(ZV_HERE, "getAvailableFileName",
                     [&] { return toQString(zv::getAvailablePath(path.toStdString())); });
}

} // namespace zv::webpanel::widgets
