#pragma once

// A long job over an acquisition already stored on disk (the refractive-index volumes of a .vol
// or of every .vol of an .xvol reconstructed again from their holograms), and the two factories
// that make one. A job does all its work in run, on the calling thread, and reports through a
// future of its own: started, progress from 0 to 100, at most one result (true when the job
// completed and everything was stored), finished. A cancelled future ends the job between frames
// without a result.
//
// Threads: run is called once, on a worker thread (OfflineProcessorThreadRunner); future may be
// taken and cancelled from any thread.

#include <QFuture>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zv {
class IVolumeGenerator;
}

namespace zv::storage {
class AsyncXvolArchive;
class VolFileManager;
} // namespace zv::storage

namespace zv::api {

class IOfflineProcessor
{
public:
    virtual ~IOfflineProcessor() = default;

    /// The whole job. Every failure inside it ends as a false result (cancelled: none); the
    /// future always ends finished.
    virtual void run() = 0;
    /// The job's future; before run it is neither started nor finished.
    virtual QFuture<bool> future() = 0;
    /// What ended the job with a false result, as the user is told it ("Offline reconstruction
    /// failed: <the first failure>"); written before the future finishes and read only once it
    /// has, empty for a true result or a cancel. Shared: the runner deletes the job once it ends,
    /// and whoever reports the outcome reads it later.
    virtual std::shared_ptr<const std::string> failure() const = 0;
};

/// The job over every .vol the open archive lists. The archive must outlive the job.
/// removeHolograms: a frame's holograms are deleted once its new volume is stored. A null
/// generator is logged and thrown as zv::LogicError.
std::unique_ptr<IOfflineProcessor> createOfflineProcessor(storage::AsyncXvolArchive& archive,
                                                          std::unique_ptr<IVolumeGenerator> generator,
                                                          bool removeHolograms);
/// The job over the frames at frameTimes of the open .vol, in that order. The file manager must
/// outlive the job.
std::unique_ptr<IOfflineProcessor> createOfflineProcessor(storage::VolFileManager& fileManager,
                                                          const std::vector<std::chrono::duration<double>>& frameTimes,
                                                          std::unique_ptr<IVolumeGenerator> generator,
                                                          bool removeHolograms);

} // namespace zv::api
