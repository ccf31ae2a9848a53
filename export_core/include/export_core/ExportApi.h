#pragma once

// The facade through which the rest of the system exports the open acquisition without the
// export wizard: which contents and formats can be exported, a check of content options before
// use, one export started on the global thread pool, frame times and indices, and the count of
// frames an export would write.
//
// Threads: every operation runs on the caller's thread (the GUI thread), which runs an event
// loop for the processes it starts. canExport, exportableTypes and numberOfFramesToBeExported
// block it for one frame pass over the range. The facade holds no lock of its own.

#include "export_core/ExportFormats.h"
#include "export_core/ExportProcess.h"

#include <QFutureSynchronizer>

#include <chrono>
#include <cstddef>
#include <memory>
#include <set>

namespace zv {
class PostProcessingManager;
namespace storage {
class OpenedFilesCoordinator;
}
} // namespace zv

namespace zv::export_core {

struct BaseOptions;
struct ContentBasedOptions;

class Api
{
public:
    using Seconds = std::chrono::duration<double>;

    /// The fewest frames of a movie.
    static constexpr int MIN_FRAME_COUNT_FOR_AVI = 4;

    /// A running export: destroying it waits for the export function (without cancelling it),
    /// then destroys the process. The wait never throws.
    struct ProcessAndGuard
    {
        ProcessAndGuard();
        ProcessAndGuard(const ProcessAndGuard&) = delete;
        ProcessAndGuard& operator=(const ProcessAndGuard&) = delete;
        ~ProcessAndGuard();

        std::unique_ptr<Process> process;
        QFutureSynchronizer<void> guard;
    };

    /// Both are kept by reference; the creator keeps them alive longer than the facade.
    Api(const storage::OpenedFilesCoordinator& coordinator, const PostProcessingManager& postProcessing);

    /// Whether a content export with options can run and can write its first file. The refusals
    /// are logged at debug level; a file-system error other than a missing path throws
    /// boost::filesystem::filesystem_error. Leaves the file system as it was.
    bool canExport(const ContentBasedOptions& options) const;
    /// Starts the export of options on the global thread pool and returns at once. No open
    /// archive: zv::LogicError "Can't export anything when no archive is open"; the process's
    /// refusals pass through.
    std::unique_ptr<ProcessAndGuard> doExport(const BaseOptions& options) const;
    std::set<Format> exportableFormats(const ContentType& type) const;
    /// The content pairs at least one frame of the range offers (a negative last is the last
    /// frame). Needs first >= 0, first <= last and stride >= 1.
    std::set<ExportedContent> exportableTypes(int first, int last, int stride) const;
    /// The archive's: std::out_of_range for a time that is not exactly a frame's, or an index
    /// past the last frame; without an open archive zv::LogicError "Can't export anything when no
    /// archive is open".
    int frameToIndex(Seconds frameTime) const;
    Seconds indexToFrame(std::size_t frameIndex) const;
    /// The frames of the options' range that offer their content pair; options is never null.
    int numberOfFramesToBeExported(const ContentBasedOptions* options) const;

private:
    const storage::OpenedFilesCoordinator& m_coordinator;
    const PostProcessingManager& m_postProcessing;
};

} // namespace zv::export_core
