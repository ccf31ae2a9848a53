/*
 * Keeps one vol archive at a time and creates, loads, saves, reads and closes it, with frame
 * writes and saves run on the global thread pool. Calls that work on the archive mostly run
 * ensureArchive first, which makes a pending archive, and then hold archiveLock shared while they
 * use it; making, replacing or closing it takes that lock exclusively. A frame write remembers the
 * generation it was launched under and refuses any later archive. Outcomes travel back through
 * futures and, by way of posted events or a future watcher, as signals. Closing stops the attached
 * jobs, then takes closingMutex, then archiveLock, in that order.
 */
#include "storage/vol_files/VolFileManager.h"

#include "storage/LogAndThrow.h"
#include "storage/vol_files/FrameAccessor.h"
#include "storage/vol_files/VolArchive.h"
#include "vol_files/VolFileManager_P.h"
#include "vol_files/impl/DataCache.h"

#include <foundation/ThreadUtils.h>
#include <framestore/serialization/SerializeFormat.h>
#include <framestore/serialization/tiffutils.h>
#include <logging/Logger.h>
#include <zvtools/Events.h>
#include <zvtools/Exception.h>

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace zv::storage {

namespace {

std::shared_ptr<spdlog::logger> storageLogger()
{
    return logger::getLogger("Storage");
}

long long milliseconds(std::chrono::duration<double> time)
{
    // Rounds to the nearest millisecond instead of cutting off: 1.5 s gives 1500, and 0.0006 s
    // gives 1 where a plain cast would give 0.
    return std::llround(time.count() * 1000.0);
}

template <class Frame>
SerializeFormat::format_t formatOf(bool lossy)
{
    // Chosen at compile time, so the lossy setting matters for RIVol frames alone: with lossy true
    // a RIVol is written as TIFF8_JPEG, while a HoloStack still gets TIFF.
    if constexpr (std::is_same_v<Frame, framedata::RIVol>)
        return lossy ? SerializeFormat::TIFF8_JPEG : SerializeFormat::TIFF;
    else
        return SerializeFormat::TIFF;
}

} // namespace

VolFileManager::VolFileManager(QObject* parent) : QObject(parent), d(std::make_unique<VolFileManager_P>()) {}

VolFileManager::~VolFileManager()
{
    // Pool tasks use the raw state pointer, and a save also posts events to this object, so both
    // must outlive them. The wait therefore happens here, while the manager is still whole, and
    // not only in the destructor of the state.
    d->jobs.stop();
    d->waitForTasks();
}

void VolFileManager::create(const boost::filesystem::path& path, const MicroscopeDescription& microscope,
                            const AcquisitionSettings& acquisitionSettings, const AlgorithmSettings& algorithmSettings,
                            const HardwareAutofocusSettings& hwafSettings, const Location& location, int gridscanIndex)
{
    // The old archive has to go first: ensureArchive does nothing while an archive object exists,
    // so the new parameters would otherwise stay pending. An exception from closing leaves here
    // before they are recorded.
    closeArchive(false, false);
    d->initializeArchive(path, microscope, acquisitionSettings, algorithmSettings, hwafSettings, location,
                         gridscanIndex);
    d->ensureArchive();
    emit archiveLoaded(path);
    emit framesChanged();
}

// Only records the parameters; unlike create, it makes no archive. The first later call that runs
// ensureArchive does that, so archiveLoaded is emitted here before the archive has been created.
void VolFileManager::initialize(const boost::filesystem::path& path, const MicroscopeDescription& microscope,
                                const AcquisitionSettings& acquisitionSettings,
                                const AlgorithmSettings& algorithmSettings,
                                const HardwareAutofocusSettings& hwafSettings, const Location& location,
                                int gridscanIndex)
{
    d->initializeArchive(path, microscope, acquisitionSettings, algorithmSettings, hwafSettings, location,
                         gridscanIndex);
    emit archiveLoaded(path);
    emit framesChanged();
}

void VolFileManager::load(const boost::filesystem::path& path)
{
    // Outside the try block, so a failure to close the previous archive reaches the caller as it
    // is and is not reported as a loading failure.
    closeArchive(false, false);
    try {
        std::unique_lock<std::shared_mutex> lock(d->archiveLock);
        d->archive = std::make_unique<VolArchive>(path);
        ++d->generation;
        d->archive->open(open_mode::READ_WRITE, this);
        // customEvent turns this into finished(true) once the thread of this object handles its
        // events.
        QCoreApplication::postEvent(this, new DoneEvent(true));
        storageLogger()->info("Succesfully loaded file: {}", path.string());
        // Loads run on worker threads too: the signals go out from this object's own thread.
        zv::postTo(this, [self = QPointer<VolFileManager>(this), path] {
            // The manager may be destroyed between the posting and the run; the QPointer is null
            // by then.
            if (!self)
                return;
            emit self->archiveLoaded(path);
            emit self->framesChanged();
        });
    } catch (const std::exception& e) {
        const std::string what = e.what();
        {
            // The lock taken in the try block was released as the exception left it, so it can be
            // taken again here. A half-opened archive is dropped and the generation moves on, so
            // that nothing launched meanwhile takes it for the open one.
            std::unique_lock<std::shared_mutex> lock(d->archiveLock);
            d->archive.reset();
            ++d->generation;
        }
        storageLogger()->error("Error opening file: {}", what);
        QCoreApplication::postEvent(this, new DoneEvent(false));
        emit archiveLoadingFailure(QString::fromStdString(what), path);
        // The caller gets CorruptFile whatever the kind of the original exception; only its text
        // is kept.
        logAndThrow<framedata::CorruptFile>(ZV_HERE, what);
    }
}

bool VolFileManager::closeArchive(bool discardChanges, bool emergencyClose)
{
    // Before any lock: a job may still read the index or write a frame on its way to the end.
    d->jobs.stop();
    // Serializes closings with each other and with whoever holds closingLock. It is taken before
    // archiveLock, and the reverse order could deadlock.
    std::lock_guard<std::mutex> closing(d->closingMutex);
    std::vector<std::shared_ptr<DataCache>> closedCaches;
    std::exception_ptr failure;
    {
        std::unique_lock<std::shared_mutex> lock(d->archiveLock);
        // With no archive object there is nothing to announce: the result is false and
        // archiveClosed is not emitted. A creation that is still pending stays pending.
        if (!d->archive)
            return false;
        // Declared after the lock, so the archive object is destroyed before the lock is released,
        // and no reader can hold the lock during its destruction.
        std::unique_ptr<VolArchive> closed = std::move(d->archive);
        ++d->generation;
        // The caches refuse reads before the archive goes; they announce it once the lock is free.
        for (auto& cache : d->takeCaches()) {
            // Only caches for which markInvalid returns true are kept for the announcement. The
            // shared pointers keep them alive until then.
            if (cache->markInvalid())
                closedCaches.push_back(std::move(cache));
        }
        // An emergency close skips close() altogether and merely destroys the archive object.
        // Otherwise an exception is held back, so that the caches and the manager still announce
        // the closing before it is rethrown.
        if (!emergencyClose) {
            try {
                closed->close(discardChanges);
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    for (const auto& cache : closedCaches)
        cache->announceClosed();
    // archiveLock is free by now, so receivers may query the manager. closingMutex is still held:
    // a directly connected receiver must not call closeArchive, create or load, which would lock
    // it a second time on the same thread.
    emit archiveClosed();
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

void VolFileManager::attachJob(const QFuture<void>& job)
{
    // Attached jobs are stopped by closeArchive and by the destructor before the archive goes
    // away.
    d->jobs.add(job);
}

std::unique_ptr<std::lock_guard<std::mutex>> VolFileManager::closingLock()
{
    // While the caller keeps the returned guard, closeArchive waits, and so do create and load,
    // which call it. The mutex is not recursive, so the holder must not call them on the same
    // thread, and the guard must be released on the thread that took it.
    return std::make_unique<std::lock_guard<std::mutex>>(d->closingMutex);
}

QFuture<void> VolFileManager::requestSave()
{
    d->ensureArchive();
    {
        // Lets a missing archive throw straight to the caller instead of through the future. The
        // task checks again, because the archive can be closed before the pool gets to it.
        std::shared_lock<std::shared_mutex> lock(d->archiveLock);
        if (!d->archive)
            logAndThrow<LogicError>(ZV_HERE, "No archive loaded.");
    }
    VolFileManager_P* state = d.get();
    QFuture<void> future = QtConcurrent::run(QThreadPool::globalInstance(), [this, state] {
        // Held for the whole save, so closeArchive waits for the save to end before it can take
        // the archive away.
        std::shared_lock<std::shared_mutex> lock(state->archiveLock);
        try {
            if (!state->archive)
                logAndThrow<LogicError>(ZV_HERE, "No archive loaded.");
            state->archive->save(this);
        } catch (const QException& e) {
            // The two events are handled in the order posted: customEvent emits error first, then
            // finished(false). The rethrow also stores the failure in the future.
            QCoreApplication::postEvent(this, new ExceptionEvent(e));
            QCoreApplication::postEvent(this, new DoneEvent(false));
            throw;
        } catch (const std::exception& e) {
            // A failure of the file system or of the allocator ends the save as failed too:
            // whoever shows its progress waits for that end.
            storageLogger()->error("{}:{} The save failed: {}", ZV_HERE, e.what());
            QCoreApplication::postEvent(this, new ExceptionEvent(e));
            QCoreApplication::postEvent(this, new DoneEvent(false));
            throw;
        }
    });
    d->track(future);
    return future;
}

template <class Frame>
QFuture<void> VolFileManager::launchWrite(Frame frame)
{
    try {
        d->ensureArchive();
    } catch (...) {
        // The archive is made by its first write: a creation that fails (a full disk) is that
        // write's failure, in its future and as the manager's error, never an exception here.
        const std::exception_ptr failure = std::current_exception();
        QString text = QStringLiteral("The archive could not be created");
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
        }
        // Queued, so the error signal goes out from the event loop of this object, after the
        // caller has its future back.
        QMetaObject::invokeMethod(
            this, [this, text] { emit error(text); }, Qt::QueuedConnection);
        // Builds a future that is already finished and holds the failure, so a caller waiting on
        // it gets the exception just as from a write that failed in the pool.
        QPromise<void> failed;
        failed.start();
        failed.setException(failure);
        failed.finish();
        return failed.future();
    }
    // Zero can stand for no archive because the counter starts at 0 and is raised whenever an
    // archive is made. For example, the first archive has generation 1, closing it gives 2 and the
    // next archive has 3; a write launched under 1 then matches neither.
    std::uint64_t launchArchive = 0;
    {
        std::shared_lock<std::shared_mutex> lock(d->archiveLock);
        if (d->archive)
            launchArchive = d->generation;
    }
    if (launchArchive == 0) {
        storageLogger()->error(logger::located(ZV_HERE, "No archive loaded"));
        return QFuture<void>();
    }
    auto* watcher = new QFutureWatcher<void>();
    // The handler must drop the very connection it belongs to, but that handle exists only after
    // connect has returned. The shared holder is captured empty and filled by the assignment.
    auto connection = std::make_shared<QMetaObject::Connection>();
    // The watcher deletes itself whatever becomes of the manager.
    connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    *connection =
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, launchArchive, frame, connection] {
            QObject::disconnect(*connection);
            {
                // Closed or replaced meanwhile: the closing said all there is to say.
                std::shared_lock<std::shared_mutex> lock(d->archiveLock);
                if (!d->archive || d->generation != launchArchive)
                    return;
            }
            try {
                // The future is finished already, so this does not block; it is called to rethrow
                // the exception of the write, if there was one.
                watcher->future().waitForFinished();
            } catch (const QException& e) {
                emit error(QString::fromUtf8(e.what()));
                return;
            } catch (const std::exception& e) {
                emit error(QString::fromUtf8(e.what()));
                return;
            }
            const Seconds time = frame.annotations().timepoint().value();
            // Only a cache that somebody still holds is brought up to date. Without one, nothing
            // is stored in memory and framesChanged alone tells of the new frame.
            if (const std::shared_ptr<DataCache> cache = d->liveCache(time)) {
                cache->store(frame);
                std::optional<FrameDescription> description;
                {
                    std::shared_lock<std::shared_mutex> lock(d->archiveLock);
                    // Checked anew because the lock was free since the first check. The
                    // description is copied out so that the announcement runs unlocked, and a
                    // receiver may call back into methods that take the lock exclusively.
                    if (d->archive && d->generation == launchArchive)
                        description = d->archive->framesContent(time);
                }
                if (description)
                    cache->announceFrame(*description);
            }
            emit framesChanged();
        });
    VolFileManager_P* state = d.get();
    // The task has its own copy of the frame and the raw state pointer, which stays valid because
    // destruction waits for tracked tasks.
    QFuture<void> future = QtConcurrent::run(QThreadPool::globalInstance(), [state, launchArchive, frame] {
        const SerializeFormat::format_t format = formatOf<Frame>(state->lossyCompression);
        std::shared_lock<std::shared_mutex> lock(state->archiveLock);
        // Never into another archive than the one it was meant for.
        if (!state->archive || state->generation != launchArchive)
            logAndThrow<LogicError>(ZV_HERE, "No archive loaded");
        state->archive->putFrameData(frame, false, format, "");
    });
    d->track(future);
    // Set only after the finished handlers are connected; a write that ends quickly could
    // otherwise signal before anyone listens.
    watcher->setFuture(future);
    return future;
}

QFuture<void> VolFileManager::addNewHoloStack(const framedata::HoloStack& frame)
{
    return launchWrite(frame);
}

QFuture<void> VolFileManager::addNewRIVol(const framedata::RIVol& frame)
{
    return launchWrite(frame);
}

QFuture<void> VolFileManager::addNewImagRIVol(const framedata::ImagRIVol& frame)
{
    return launchWrite(frame);
}

QFuture<void> VolFileManager::addNewFluoImage(const framedata::FluoImage& frame)
{
    return launchWrite(frame);
}

QFuture<void> VolFileManager::addNewDevelStack(const framedata::DevelStack& frame)
{
    return launchWrite(frame);
}

/// Runs work on the open archive in the background (the archive made first if need be), under the
/// shared archive lock; the manager keeps track of the returned future.
template <class Work>
QFuture<void> runOnArchive(VolFileManager_P* state, Work work)
{
    QFuture<void> future = QtConcurrent::run(QThreadPool::globalInstance(), [state, work = std::move(work)] {
        // Must come before the shared lock: ensureArchive locks exclusively, and a shared_mutex
        // cannot be upgraded, so the thread would block on itself. The archive can be closed
        // between the two steps, hence the check that follows. Exceptions end up in the returned
        // future and raise no error signal here.
        state->ensureArchive();
        std::shared_lock<std::shared_mutex> lock(state->archiveLock);
        if (!state->archive)
            logAndThrow<LogicError>(ZV_HERE, "No archive loaded");
        work(*state->archive);
    });
    state->track(future);
    return future;
}

QFuture<void> VolFileManager::addCalibQuality(int cycleId, const Location& location, CalibrationQuality quality)
{
    return runOnArchive(d.get(), [cycleId, location, quality](VolArchive& archive) {
        archive.storeCalibQuality(cycleId, location, quality);
    });
}

QFuture<void> VolFileManager::addFocusQuality(int cycleId, const Location& location, FocusQuality quality)
{
    return runOnArchive(d.get(), [cycleId, location, quality](VolArchive& archive) {
        archive.storeFocusQuality(cycleId, location, quality);
    });
}

void VolFileManager::removeHolograms(Seconds time)
{
    d->ensureArchive();
    // Shared mode keeps the archive object in place but does not shut out other shared holders,
    // such as saves and frame writes.
    std::shared_lock<std::shared_mutex> lock(d->archiveLock);
    if (!d->archive) {
        storageLogger()->warn(logger::located(ZV_HERE, "No archive loaded"));
        return;
    }
    storageLogger()->info(logger::located(ZV_HERE, "Removing holograms at time " + std::to_string(milliseconds(time))));
    if (!d->archive->hasFrame(time)) {
        storageLogger()->warn(logger::located(ZV_HERE, "No holograms at time " + std::to_string(milliseconds(time))));
        return;
    }
    const FrameIndex frame = d->archive->frameIndex(time);
    const AcquiredFileList files = frame.files();
    // Despite its name, the function is called here with the enum value and yields the text that
    // the file entries are compared with.
    const std::string hologramType = StringToFrameDataType(FrameDataType::HologramStack);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].frameDataType().value() == hologramType) {
            // Only the first hologram file of the frame is removed; the search ends there.
            d->archive->removeFrameData(files[i]);
            return;
        }
    }
    storageLogger()->warn(logger::located(ZV_HERE, "No holograms at time " + std::to_string(milliseconds(time))));
}

void VolFileManager::updateIndex(const AcquisitionIndex& index)
{
    d->ensureArchive();
    std::shared_lock<std::shared_mutex> lock(d->archiveLock);
    if (!d->archive)
        logAndThrow<LogicError>(ZV_HERE, "No archive loaded");
    d->archive->updateIndex(index);
}

const AcquisitionIndex& VolFileManager::index()
{
    d->ensureArchive();
    std::shared_lock<std::shared_mutex> lock(d->archiveLock);
    if (!d->archive)
        logAndThrow<LogicError>(ZV_HERE, "No archive loaded");
    return d->archive->index();
}

VolArchive* VolFileManager::archive()
{
    d->ensureArchive();
    return d->archive.get();
}

const VolArchive* VolFileManager::archive() const
{
    d->ensureArchive();
    return d->archive.get();
}

boost::filesystem::path VolFileManager::filename() const
{
    std::shared_lock<std::shared_mutex> lock(d->archiveLock);
    // A pending creation comes first: after initialize and before any use, this is the path the
    // archive is going to have. ensureArchive clears the name once the archive exists, and from
    // then on the archive answers.
    if (!d->pendingFileName.empty())
        return d->pendingFileName;
    if (!d->archive)
        logAndThrow<LogicError>(ZV_HERE, "No archive loaded");
    return d->archive->path();
}

std::pair<VolArchive*, std::uint64_t> VolFileManager::currentArchive() const
{
    std::shared_lock lock(d->archiveLock);
    // Pointer and generation are read under one lock so that they belong together. A caller can
    // compare the number later to learn whether the archive is still the same, which the address
    // alone cannot tell.
    return {d->archive.get(), d->generation};
}

bool VolFileManager::isOpen() const
{
    std::shared_lock<std::shared_mutex> lock(d->archiveLock);
    // A pending creation counts as open, although isReadOnly and unsaved give false and sizeOnDisk
    // gives 0 until the archive is made; none of these queries triggers the creation.
    return !d->pendingFileName.empty() || d->archive;
}

bool VolFileManager::isReadOnly() const
{
    std::shared_lock<std::shared_mutex> lock(d->archiveLock);
    return d->archive && d->archive->isOpenInReadOnly();
}

bool VolFileManager::unsaved() const
{
    std::shared_lock<std::shared_mutex> lock(d->archiveLock);
    return d->archive && d->archive->hasUnsavedData();
}

std::uint64_t VolFileManager::sizeOnDisk() const
{
    std::shared_lock<std::shared_mutex> lock(d->archiveLock);
    return d->archive ? d->archive->sizeOnDisk() : 0;
}

std::unique_ptr<FrameAccessor> VolFileManager::frameAccessor(Seconds time) const
{
    // Makes a pending archive first, and a creation that fails throws from here. The null result
    // is for a manager with neither an archive nor a pending one.
    d->ensureArchive();
    if (!isOpen())
        return nullptr;
    return std::make_unique<FrameAccessor>(const_cast<VolFileManager*>(this), time, false, false);
}

std::unique_ptr<FrameAccessor> VolFileManager::firstFrameAccessor() const
{
    d->ensureArchive();
    Seconds first{};
    {
        // The block ends the shared lock before frameAccessor is called, since that runs
        // ensureArchive, which needs the lock exclusively. An absent archive and an empty one both
        // throw OutOfRange.
        std::shared_lock<std::shared_mutex> lock(d->archiveLock);
        if (!d->archive)
            logAndThrow<OutOfRange>(ZV_HERE, "Trying to access archive when it is not initialized");
        const FramesContentMap content = d->archive->framesContent();
        if (content.size() == 0)
            logAndThrow<OutOfRange>(ZV_HERE, "Trying to get a frame accessor on an empty acquisition");
        first = content[0].time().value();
    }
    return frameAccessor(first);
}

// Qt delivers posted events on the thread this object lives in, so work on pool threads gets its
// signals emitted there. Other event types are ignored.
void VolFileManager::customEvent(QEvent* event)
{
    if (event->type() == ProgressEvent::type())
        emit progress(static_cast<ProgressEvent*>(event)->progress());
    else if (event->type() == DoneEvent::type())
        emit finished(static_cast<DoneEvent*>(event)->success());
    else if (event->type() == ExceptionEvent::type())
        emit error(QString::fromUtf8(static_cast<ExceptionEvent*>(event)->exception().what()));
}

} // namespace zv::storage
