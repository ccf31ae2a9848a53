#pragma once

// The system's answer to the acquisition's offline reconstruction: works on the opened-files
// coordinator, reads the reconstruction parameters recorded in the open archive, refuses data
// written by a version older than MinimumReconstructionVersion or newer than the running one, and
// starts the post-processing library's offline job on a self-deleting runner (a child of the
// coordinator) whose future it returns. The job is attached to the coordinator's open file, so
// that closing the file, by whatever road, cancels the job and waits for its end first.
//
// Threads: the caller's (the acquisition's offline reconstruction state, on the coordinator's
// thread, which runs an event loop for the runner's deletion); the job runs on the runner's thread.

#include <acquisition/IReconstructionProvider.h>

#include <QFuture>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zv {

struct AlgorithmSettings;
class IVolumeGenerator;

namespace storage {
class OpenedFilesCoordinator;
}

class SystemReconstructionProvider : public acquisition::IReconstructionProvider
{
public:
    /// The coordinator must outlive the provider.
    explicit SystemReconstructionProvider(storage::OpenedFilesCoordinator& coordinator);
    ~SystemReconstructionProvider() override;

    /// zv::LogicError when no reconstruction is needed; ReconstructionIncompatibleVersion for data
    /// of a version out of range; the version parser's std::runtime_error for an unreadable one.
    /// An empty frameTimes reconstructs every pending frame of a .vol; an .xvol ignores it.
    QFuture<bool> start(const std::vector<std::chrono::duration<double>>& frameTimes) override;
    /// A .vol with pending frames, or an .xvol for reading that says so; otherwise false (logged as
    /// an error when nothing is open or an experiment is being written).
    bool reconstructionNeeded() const override;
    /// The last started job's reason ("Offline reconstruction failed: ...").
    std::string failure() const override;

protected:
    virtual std::unique_ptr<IVolumeGenerator> makeVolumeGenerator(const AlgorithmSettings& settings) const;

private:
    storage::OpenedFilesCoordinator& m_coordinator;
    /// The last started job's: it outlives the job, which its runner deletes once it ends.
    std::shared_ptr<const std::string> m_failure;
};

} // namespace zv
