#pragma once

// Brings a .seg up to date with the acquisition it was made from: the acquisition settings and
// one maximum projection per location and time point when it has none, the fluorescence images
// when the experiment has fluorescence and the .seg none. The acquisition file is the one the
// coordinator holds open, else the .xvol or .vol of the same stem beside the .seg.
//
// Use: construct, prepareUpdate, read the counts and connect to the events of both types,
// updateSeg, wait for its future, destroy. cancelUpdateSeg at any time: the running updater
// ends, and no later step starts.
//
// Threads: everything but updateSeg's work and cancelUpdateSeg runs on the caller's thread;
// updateSeg runs the settings step and both updaters on one thread of Qt's global pool, one
// after the other. The token, the coordinator, the storage and this object must outlive the
// future; the destructor does not wait for it.

#include <data_ops/SegWithDataUpdater.h>

#include <foundation/Path.h>

#include <QFuture>

#include <atomic>
#include <cstdint>
#include <memory>

namespace zv {
class CancellationToken;
class IFileSystem;
} // namespace zv

namespace zv::data_ops {

class SegUpdater
{
public:
    SegUpdater(storage::OpenedFilesCoordinator& coordinator, storage::SegmentationStorage& storage,
               const Path& segPath);
    ~SegUpdater();
    SegUpdater(const SegUpdater&) = delete;
    SegUpdater& operator=(const SegUpdater&) = delete;

    /// Decides what must be added and counts it; may load the acquisition file beside the .seg.
    /// zv::RuntimeError when the .seg has no projections and no acquisition file can be had.
    void prepareUpdate();
    /// After prepareUpdate (zv::LogicError before): the fluorescence count for Fluo, the
    /// projection count for Mips.
    std::uint64_t getNumberOfImagesToUpdate(SegUpdateType type) const;
    /// The events of the fluorescence updater for Fluo, of the projection updater for Mips.
    const DataOpsEvents& events(SegUpdateType type) const;
    /// After prepareUpdate (zv::LogicError before): runs the update on the global pool. The
    /// future is false when an updater failed or the update was cancelled; the exceptions of
    /// the settings step travel through it.
    QFuture<bool> updateSeg(const CancellationToken& token);
    /// Any thread, any time.
    void cancelUpdateSeg();

private:
    bool updateSegInternal(const CancellationToken& token);
    void addAcquisitionSettings(const CancellationToken& token) const;
    bool hasOpenXvolOrVol() const;

    std::unique_ptr<SegWithDataUpdater> m_mipsUpdater;
    std::unique_ptr<SegWithDataUpdater> m_fluoUpdater;
    storage::SegmentationStorage& m_storage;
    storage::OpenedFilesCoordinator& m_coordinator;
    IFileSystem& m_fileSystem;
    std::uint64_t m_mipCount = 0;
    std::uint64_t m_fluoCount = 0;
    Path m_segPath;
    bool m_prepared = false;
    // Set by cancelUpdateSeg and never cleared: the updaters clear their own flags when they
    // start, so a cancel that comes before one of them would otherwise be lost.
    std::atomic<bool> m_cancelled{false};
};

} // namespace zv::data_ops
