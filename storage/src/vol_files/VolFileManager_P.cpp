/*
 * Holds the state behind the manager: the archive or the parameters for creating it, the frame
 * caches by time, and the futures of background tasks. initializeArchive records a creation and
 * ensureArchive carries it out on first need, both under the exclusive archiveLock. Caches are
 * kept as weak pointers, so they live only as long as someone uses them, and are made by get_cache
 * and collected by takeCaches on closing. Caches and tasks each have a small mutex of their own,
 * held just for work on their container.
 */
#include "vol_files/VolFileManager_P.h"

#include "storage/vol_files/VolArchive.h"
#include "vol_files/impl/DataCache.h"

#include <QSettings>

#include <algorithm>

namespace zv::storage {

namespace {

bool readLossySetting()
{
    return QSettings().value("storage/lossyCompression", false).toBool();
}

} // namespace

// The setting is read once, false when absent, and kept in a const member, so a later change takes
// effect only in a manager made after it.
VolFileManager_P::VolFileManager_P() : lossyCompression(readLossySetting()), relay(std::make_unique<DataCacheRelay>())
{
}

VolFileManager_P::~VolFileManager_P()
{
    waitForTasks();
}

void VolFileManager_P::initializeArchive(const boost::filesystem::path& path, const MicroscopeDescription& microscope,
                                         const AcquisitionSettings& acquisitionSettings,
                                         const AlgorithmSettings& algorithmSettings,
                                         const HardwareAutofocusSettings& hwafSettings, const Location& location,
                                         int gridscanIndex)
{
    // ensureArchive reads these on pool threads: they change under the same lock.
    std::unique_lock<std::shared_mutex> lock(archiveLock);
    // A non-empty name is what marks a creation as pending; the other pending values are read only
    // when it is set.
    pendingFileName = path;
    pendingMicroscope = std::make_unique<MicroscopeDescription>(microscope);
    pendingAcquisitionSettings = std::make_unique<AcquisitionSettings>(acquisitionSettings);
    pendingAlgorithmSettings = std::make_unique<AlgorithmSettings>(algorithmSettings);
    pendingHwafSettings = std::make_unique<HardwareAutofocusSettings>(hwafSettings);
    pendingLocation = std::make_unique<Location>(location);
    pendingGridscanIndex = gridscanIndex;
}

void VolFileManager_P::ensureArchive()
{
    // Exclusive even for the check, so two first writes arriving together make one archive: the
    // second finds it and returns. Callers must not hold archiveLock in any mode.
    std::unique_lock<std::shared_mutex> lock(archiveLock);
    if (archive || pendingFileName.empty())
        return;
    auto created = std::make_unique<VolArchive>(pendingFileName);
    // A creation that throws leaves nothing behind here: the creation stays pending and the next
    // call tries again, reporting again.
    created->create(*pendingMicroscope, *pendingAcquisitionSettings, *pendingAlgorithmSettings, *pendingHwafSettings,
                    *pendingLocation, pendingGridscanIndex);
    archive = std::move(created);
    ++generation;
    pendingFileName.clear();
}

std::shared_ptr<DataCache> VolFileManager_P::get_cache(Seconds time) const
{
    VolArchive* current = archive.get();
    if (!current)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_cachesMutex);
        // The key is the exact floating-point time, so times that differ by a rounding error get
        // separate caches.
        const auto found = m_caches.find(time);
        if (found != m_caches.end()) {
            if (auto alive = found->second.lock())
                return alive;
        }
    }
    // Made outside the leaf lock: the cache reads the archive's index.
    auto made = std::make_shared<DataCache>(time, current, &archiveLock, relay.get());
    std::lock_guard<std::mutex> lock(m_cachesMutex);
    std::weak_ptr<DataCache>& entry = m_caches[time];
    // Another thread may have made a cache for this time while the mutex was free. The first one
    // entered wins and the one made here is dropped, so all users of a time share one. An expired
    // entry is simply overwritten.
    if (auto alive = entry.lock())
        return alive;
    entry = made;
    return made;
}

std::shared_ptr<DataCache> VolFileManager_P::liveCache(Seconds time) const
{
    std::lock_guard<std::mutex> lock(m_cachesMutex);
    const auto found = m_caches.find(time);
    // Null both for a time never cached and for a cache that nobody holds any more.
    return found == m_caches.end() ? nullptr : found->second.lock();
}

void VolFileManager_P::invalidate_cache()
{
    // The caches mutex is already released when the caches are invalidated, so what they trigger
    // may look up caches again.
    for (const auto& cache : takeCaches())
        cache->invalidate();
}

std::vector<std::shared_ptr<DataCache>> VolFileManager_P::takeCaches()
{
    std::lock_guard<std::mutex> lock(m_cachesMutex);
    std::vector<std::shared_ptr<DataCache>> live;
    for (const auto& [time, weak] : m_caches) {
        if (auto cache = weak.lock())
            live.push_back(std::move(cache));
    }
    m_caches.clear();
    return live;
}

void VolFileManager_P::track(const QFuture<void>& future)
{
    std::lock_guard<std::mutex> lock(m_tasksMutex);
    // Finished futures are dropped at each addition, which keeps the list from growing with every
    // write.
    m_tasks.erase(std::remove_if(m_tasks.begin(), m_tasks.end(), [](const QFuture<void>& f) { return f.isFinished(); }),
                  m_tasks.end());
    m_tasks.push_back(future);
}

void VolFileManager_P::waitForTasks()
{
    std::vector<QFuture<void>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        // Swapped out so that the mutex is not held during the wait and track stays usable. A task
        // tracked after this point is left to the next call.
        tasks.swap(m_tasks);
    }
    for (QFuture<void>& task : tasks) {
        try {
            task.waitForFinished();
        } catch (...) {
            // the failure is its future's; waiting is all that is asked here
        }
    }
}

} // namespace zv::storage
