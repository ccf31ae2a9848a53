#pragma once

// Runs the phases of one phase list on a worker thread of its own and reports through its
// events. Created, used and destroyed on one thread (the Qt main thread in the applications);
// that thread needs an event loop for the queued signals and the folder opening.

#include <data_ops/FolderOpener.h>
#include <data_ops/IPhaseCoordinator.h>

#include <boost/filesystem/path.hpp>

#include <memory>

namespace zv::data_ops {

class GenericPhaseList;
class PhaseCoordinator_P;

class PhaseCoordinator : public IPhaseCoordinator
{
public:
    /// The output folder is <folder of inputPath>/<stem of inputPath>_extracted_data; the opener
    /// is called on this thread at the end of a run that was not cancelled.
    PhaseCoordinator(std::unique_ptr<GenericPhaseList> list, const boost::filesystem::path& inputPath,
                     FolderOpener opener = openFolderInDesktop);
    /// Cancels, then waits for the worker thread to end (logged when that takes over 100 ms).
    ~PhaseCoordinator() override;
    PhaseCoordinator(const PhaseCoordinator&) = delete;
    PhaseCoordinator& operator=(const PhaseCoordinator&) = delete;

    void extract() override;
    void cancel() override;
    std::uint64_t phaseCount() override;
    DataOpsEvents& events() override;

    const boost::filesystem::path& outputFolder() const;

    /// <parent>/<stem>_extracted_data; a name without a dot, "." and ".." are used whole.
    static boost::filesystem::path outputFolderFor(const boost::filesystem::path& inputPath);

private:
    std::unique_ptr<PhaseCoordinator_P> d;
};

} // namespace zv::data_ops
