#pragma once

// Copies images of the open acquisition archive (an .xvol or a single .vol, reached through the
// opened-files coordinator) into an open .seg: maximum projections (Mips) or fluorescence images
// (Fluo). update picks the procedure by the coordinator's mode, turns every failure into false
// and a message, and emits segUpdateFinished once per call. Each procedure writes through one
// write transaction that ends in exactly one commit or one rollback, so a failed or cancelled
// update leaves the .seg as it was.
//
// Threads: update and the hooks run on one worker thread; cancel on any thread. Signals are
// emitted from the worker. The coordinator and the storage must outlive the updater.

#include <data_ops/DataOpsEvents.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

namespace zv::storage {
class OpenedFilesCoordinator;
class SegmentationStorage;
} // namespace zv::storage

namespace zv::data_ops {

enum class SegUpdateType : int
{
    Mips = 0,
    Fluo = 1,
};

class SegWithDataUpdater
{
public:
    /// Thrown by the procedures when they find the cancel flag set.
    class UserCancel : public std::exception
    {
    };

    /// zv::RuntimeError "Unsupported type." (logged) for a value other than Mips and Fluo.
    static std::unique_ptr<SegWithDataUpdater> create(SegUpdateType type, storage::OpenedFilesCoordinator& coordinator,
                                                      storage::SegmentationStorage& storage);

    virtual ~SegWithDataUpdater();
    SegWithDataUpdater(const SegWithDataUpdater&) = delete;
    SegWithDataUpdater& operator=(const SegWithDataUpdater&) = delete;

    /// Clears the cancel flag, runs the procedure of the open archive and emits
    /// segUpdateFinished. Nothing open: false with an empty message.
    bool update();
    /// The .xvol count in the two .xvol modes, the .vol count otherwise.
    std::uint64_t getNumberOfImagesToUpdate() const;
    void cancel();
    const DataOpsEvents& events() const { return m_events; }

protected:
    SegWithDataUpdater(storage::OpenedFilesCoordinator& coordinator, storage::SegmentationStorage& storage);

    virtual bool updateSegFromXvol() = 0;
    virtual bool updateSegFromVol() = 0;
    virtual std::uint64_t numberOfImagesToUpdateFromXvol() const = 0;
    virtual std::uint64_t numberOfImagesToUpdateFromVol() const = 0;

    storage::OpenedFilesCoordinator& coordinator() const { return *m_coordinator; }
    storage::SegmentationStorage& storage() const { return *m_storage; }
    const DataOpsEvents& eventsObject() const { return m_events; }
    bool isCancelled() const { return m_cancelled.load(); }
    /// Throws UserCancel once cancel has been called in this run.
    void throwIfCancelled() const;

private:
    DataOpsEvents m_events;
    std::atomic<bool> m_cancelled{false};
    storage::OpenedFilesCoordinator* m_coordinator;
    storage::SegmentationStorage* m_storage;
};

} // namespace zv::data_ops
