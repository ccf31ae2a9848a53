#pragma once

// The state of a vol-file manager, shared with its frame accessors (get_cache). See
// VolFileManager.h for the threads and the lock order.

#include "storage/utils/AttachedJobs.h"

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/stage/Location.h>

#include <QFuture>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <mutex>
#include <vector>

namespace zv::storage {

class DataCache;
class DataCacheRelay;
class VolArchive;

class VolFileManager_P
{
public:
    using Seconds = std::chrono::duration<double>;

    VolFileManager_P();
    /// Waits for the background tasks, then drops the archive unclosed.
    ~VolFileManager_P();
    VolFileManager_P(const VolFileManager_P&) = delete;
    VolFileManager_P& operator=(const VolFileManager_P&) = delete;

    void initializeArchive(const boost::filesystem::path& path, const MicroscopeDescription& microscope,
                           const AcquisitionSettings& acquisitionSettings, const AlgorithmSettings& algorithmSettings,
                           const HardwareAutofocusSettings& hwafSettings, const Location& location, int gridscanIndex);
    /// Creates the pending archive when there is no archive object. A creation that fails leaves
    /// no archive object and the creation pending: the next call tries again.
    void ensureArchive();
    /// The shared cache of the time (made when none is alive); empty without archive.
    std::shared_ptr<DataCache> get_cache(Seconds time) const;
    /// Invalidates every live cache (each emits archiveClosed once) and empties the map. The
    /// manager's own close uses takeCaches instead, so as not to emit under its write lock.
    void invalidate_cache();
    /// The live caches, the map emptied. Called with the archive lock held for writing.
    std::vector<std::shared_ptr<DataCache>> takeCaches();
    /// The live cache of the time, if any; never makes one.
    std::shared_ptr<DataCache> liveCache(Seconds time) const;
    /// Keeps the future of a background task, so that destruction can wait for it.
    void track(const QFuture<void>& future);
    /// Waits for every background task started so far.
    void waitForTasks();

    std::unique_ptr<VolArchive> archive;
    /// Counts the archive objects made or dropped: a write knows whether its archive is still
    /// the open one even when a new archive object took the old one's address.
    std::uint64_t generation = 0;
    mutable std::shared_mutex archiveLock;
    const bool lossyCompression;
    std::mutex closingMutex;
    boost::filesystem::path pendingFileName;
    std::unique_ptr<MicroscopeDescription> pendingMicroscope;
    std::unique_ptr<AcquisitionSettings> pendingAcquisitionSettings;
    std::unique_ptr<AlgorithmSettings> pendingAlgorithmSettings;
    std::unique_ptr<HardwareAutofocusSettings> pendingHwafSettings;
    std::unique_ptr<Location> pendingLocation;
    int pendingGridscanIndex = -1;
    /// Stopped before the archive is released.
    AttachedJobs jobs;
    /// Every cache's signals, for the frame accessors; lives as long as the manager.
    const std::unique_ptr<DataCacheRelay> relay;

private:
    mutable std::mutex m_cachesMutex;
    mutable std::map<Seconds, std::weak_ptr<DataCache>> m_caches;
    std::mutex m_tasksMutex;
    std::vector<QFuture<void>> m_tasks;
};

} // namespace zv::storage
