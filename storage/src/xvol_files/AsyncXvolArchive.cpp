/*
 * Runs an XvolArchive behind a task queue and a shared mutex. Stores, updates, saves and image
 * reads become tasks that take the mutex exclusively and hand back a QFuture. The plain queries
 * run on the caller's thread under a shared lock, so they wait while a task is running. Both
 * routes reach the archive through open(), which throws once close() has emptied it. Task
 * arguments are captured by copy, since a call may return before its task runs.
 */
#include "storage/xvol_files/AsyncXvolArchive.h"

#include "storage/LogAndThrow.h"
#include "storage/utils/ImageConversions.h"
#include "storage/xvol_files/XvolArchive.h"

#include <foundation/AsyncFutureQueue.h>
#include <zvtools/Exception.h>

#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace zv::storage {

class AsyncXvolArchive::Private
{
public:
    // Builds the archive in place from either public constructor's arguments: a path with an index
    // creates the file, a path with a mode opens one. path is read from archive, so archive must
    // stay declared before it. The queue starts last, once the file has been created or opened
    // without throwing.
    template <typename... Args>
    explicit Private(Args&&... args) : archive(std::in_place, std::forward<Args>(args)...), path(archive->path())
    {
        queue.start();
    }

    /// Runs work on the worker with the archive held exclusively.
    template <typename T>
    QFuture<T> enqueue(std::function<T(XvolArchive&)> work, AsyncFutureQueue::Priority priority = {})
    {
        return queue.enqueue<T>(
            [this, work = std::move(work)]() -> T {
                // Taken inside the task, not when it is queued, so a waiting task blocks no query.
                // open() comes after the lock because close() empties archive under the same
                // mutex.
                std::unique_lock lock(mutex);
                return work(open());
            },
            priority);
    }

    /// The archive, under the caller's lock; zv::LogicError once it is closed.
    XvolArchive& open()
    {
        if (!archive)
            logAndThrow<LogicError>(ZV_HERE, "The archive " + path.string() + " is closed");
        return *archive;
    }
    // Shares the check above; the non-const version changes nothing itself.
    const XvolArchive& open() const { return const_cast<Private*>(this)->open(); }

    mutable std::shared_mutex mutex;
    std::optional<XvolArchive> archive;
    // A copy taken at construction, so path() needs no lock and still answers after close().
    const boost::filesystem::path path;
    // Declared last, so destroyed first: the queue stops before the archive goes.
    AsyncFutureQueue queue;
};

AsyncXvolArchive::AsyncXvolArchive(const boost::filesystem::path& path, const AssayIndex& index)
    : m_d(std::make_unique<Private>(path, index))
{
}

AsyncXvolArchive::AsyncXvolArchive(const boost::filesystem::path& path, open_mode mode)
    : m_d(std::make_unique<Private>(path, mode))
{
}

AsyncXvolArchive::~AsyncXvolArchive() = default;

void AsyncXvolArchive::close()
{
    // The worker ends first (outside the lock, which its running task holds); a query that holds
    // the lock shared ends before the archive goes.
    m_d->queue.stopAndWait();
    std::unique_lock lock(m_d->mutex);
    m_d->archive.reset();
}

// Gives false when the archive refuses the frame, for instance when preview and array are both
// stored and replace is false; a failed write throws inside the task instead.
QFuture<bool> AsyncXvolArchive::storeMaxProjAndPreview(const FrameIdentifier& frame,
                                                       const framedata::RIPlane& projection, const bool& replace)
{
    return m_d->enqueue<bool>([frame, projection, replace](XvolArchive& archive) {
        return archive.storeMaxProjAndPreview(frame, projection, replace);
    });
}

QFuture<bool> AsyncXvolArchive::storeWhiteLightPreview(const FrameIdentifier& frame, const framedata::WhiteLight& image)
{
    return m_d->enqueue<bool>([frame, image](XvolArchive& archive) {
        // The image over the frame's pixels is copied so that the preview owns its pixels.
        const Preview preview(asQImage(image).copy(), image.annotations());
        return archive.storeWhiteLightPreview(frame, preview);
    });
}

// The picture is converted and encoded in the task, off the caller's thread. There is no replace
// flag: a second preview for the same frame and channel gives false.
QFuture<bool> AsyncXvolArchive::storeFluoPreview(const FrameIdentifier& frame, const FluoChannel& channel,
                                                 const framedata::FluoImage& image)
{
    return m_d->enqueue<bool>([frame, channel, image](XvolArchive& archive) {
        const Preview preview(asQImage(image).copy(), image.annotations());
        return archive.storeFluoPreview(frame, channel, preview);
    });
}

QFuture<void> AsyncXvolArchive::storeCalibQuality(const int& cycle, const Location& location,
                                                  const CalibrationQuality& quality)
{
    return m_d->enqueue<void>(
        [cycle, location, quality](XvolArchive& archive) { archive.storeCalibQuality(cycle, location, quality); });
}

QFuture<void> AsyncXvolArchive::storeFocusQuality(const int& cycle, const Location& location,
                                                  const FocusQuality& quality)
{
    return m_d->enqueue<void>(
        [cycle, location, quality](XvolArchive& archive) { archive.storeFocusQuality(cycle, location, quality); });
}

QFuture<void> AsyncXvolArchive::storeLastKnownCycle(const int& cycle)
{
    return m_d->enqueue<void>([cycle](XvolArchive& archive) { archive.storeLastKnownCycle(cycle); });
}

QFuture<void> AsyncXvolArchive::storePauseInfo(const acquisition::PauseInformation& pause)
{
    return m_d->enqueue<void>([pause](XvolArchive& archive) { archive.storePauseInfo(pause); });
}

QFuture<void> AsyncXvolArchive::updateAcquisitionSize(const double& size)
{
    return m_d->enqueue<void>([size](XvolArchive& archive) { archive.updateAcquisitionSize(size); });
}

// Keys are positions in the index's list of vol files, not location IDs: {2: 40} sets the third
// file's frame count to 40. A position past the end makes the task throw std::out_of_range.
QFuture<void> AsyncXvolArchive::updateFrameCount(const std::map<std::uint64_t, std::uint64_t>& counts)
{
    return m_d->enqueue<void>([counts](XvolArchive& archive) { archive.updateFrameCount(counts); });
}

QFuture<void> AsyncXvolArchive::updateUserNotes(const std::string& notes)
{
    return m_d->enqueue<void>([notes](XvolArchive& archive) { archive.updateUserNotes(notes); });
}

// The flag is set only while xvolIsComplete() holds. On an incomplete archive the task ends
// normally with the index unchanged, so a caller must ask reconstructionNeeded() for the outcome.
QFuture<void> AsyncXvolArchive::markAllVolsAsProcessed()
{
    return m_d->enqueue<void>([](XvolArchive& archive) { archive.allVolsHaveBeenProcessed(); });
}

QFuture<void> AsyncXvolArchive::markNotAllVolsProcessed()
{
    return m_d->enqueue<void>([](XvolArchive& archive) { archive.unprocessedDataStoredInVols(); });
}

QFuture<void> AsyncXvolArchive::markAutoExtractAsFinished()
{
    return m_d->enqueue<void>([](XvolArchive& archive) { archive.markAutoExtractAsFinished(); });
}

// Documents already moved are off the unsaved list, so a repeated call after false goes on with
// the rest.
QFuture<bool> AsyncXvolArchive::save(const bool& highPriority)
{
    const auto priority = highPriority ? AsyncFutureQueue::Priority::High : AsyncFutureQueue::Priority::Normal;
    return m_d->enqueue<bool>([](XvolArchive& archive) { return archive.save(); }, priority);
}

// Reads of pixels are queued too and hold the mutex exclusively, so they do not overlap a store or
// each other.
QFuture<framedata::RIPlane> AsyncXvolArchive::maxProj(const FrameIdentifier& frame) const
{
    return m_d->enqueue<framedata::RIPlane>([frame](XvolArchive& archive) { return archive.maxProj(frame); });
}

QFuture<AsyncXvolArchive::Preview> AsyncXvolArchive::riPreview(const FrameIdentifier& frame) const
{
    return m_d->enqueue<Preview>([frame](XvolArchive& archive) { return archive.riPreview(frame); });
}

QFuture<AsyncXvolArchive::Preview> AsyncXvolArchive::fluoPreview(const FrameIdentifier& frame,
                                                                 const FluoChannel& channel) const
{
    return m_d->enqueue<Preview>(
        [frame, channel](XvolArchive& archive) { return archive.fluoPreview(frame, channel); });
}

AssayIndex AsyncXvolArchive::index() const
{
    // The copy for the return value is made before the lock is released; a reference into the
    // archive could change under the caller or dangle after close().
    std::shared_lock lock(m_d->mutex);
    return m_d->open().index();
}

boost::filesystem::path AsyncXvolArchive::path() const
{
    return m_d->path;
}

bool AsyncXvolArchive::hasUnsavedData() const
{
    std::shared_lock lock(m_d->mutex);
    return m_d->open().hasUnsavedData();
}

bool AsyncXvolArchive::reconstructionNeeded() const
{
    std::shared_lock lock(m_d->mutex);
    return !m_d->open().index().allDataReconstructed().value();
}

bool AsyncXvolArchive::xvolIsComplete() const
{
    std::shared_lock lock(m_d->mutex);
    return m_d->open().xvolIsComplete();
}

bool AsyncXvolArchive::canWrite() const
{
    std::shared_lock lock(m_d->mutex);
    return m_d->open().canWrite();
}

std::uint64_t AsyncXvolArchive::sizeOnDisk() const
{
    std::shared_lock lock(m_d->mutex);
    return m_d->open().sizeOnDisk();
}

CalibQualitiesList AsyncXvolArchive::getCalibQualities() const
{
    std::shared_lock lock(m_d->mutex);
    return m_d->open().getCalibQualities();
}

std::set<ImageIdentifier> AsyncXvolArchive::allAvailableArrays() const
{
    std::shared_lock lock(m_d->mutex);
    return m_d->open().allAvailableArrays();
}

std::set<ImageIdentifier> AsyncXvolArchive::allAvailableContents() const
{
    std::shared_lock lock(m_d->mutex);
    return m_d->open().allAvailableContents();
}

AsyncXvolArchive::Seconds AsyncXvolArchive::findLastTimepoint()
{
    // The legacy way reads previews; readers that share the lock only read the archive.
    std::shared_lock lock(m_d->mutex);
    return m_d->open().findLastTimepoint();
}

} // namespace zv::storage
