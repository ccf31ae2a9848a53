#pragma once

// The state of one exporter and the computations behind its confirmations: which locations and
// grid positions are exported, the frame and slice bounds and lists, the contents the selected
// frames offer and the formats of the chosen content. For an .xvol, one selected location's .vol
// file is opened in a coordinator of the exporter's own: its frames are probed and give the frame
// times.
//
// Threads: the exporter's, the GUI thread. recomputeContentOptions runs one engine frame pass,
// whose visits come from the engine's worker thread one at a time while this thread waits.

#include "export_core/ExportFormats.h"
#include "export_core/ExportProcess.h"
#include "export_core/ExporterOptions.h"

#include <storage/OpenedFilesCoordinator.h>

#include <definitions/stage/LocationList.h>
#include <rendering/RenderingParams.h>

#include <QFuture>
#include <QFutureSynchronizer>
#include <QPointer>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv {
class PostProcessingManager;
namespace storage {
class VolFileManager;
}
} // namespace zv

namespace zv::export_core {

class ExportXvolHelper;

class ExporterImpl
{
public:
    /// The records as a new exporter has them, the bounds of the open acquisition's frames. A
    /// coordinator with neither a .vol nor an .xvol open: zv::RuntimeError "Mode must be either
    /// VOL_OPEN or XVOL_OPEN".
    ExporterImpl(const storage::OpenedFilesCoordinator& coordinator, const PostProcessingManager& postProcessing,
                 const LocationList& preselection, int currentFrame, const std::pair<int, int>& frameRange,
                 bool rendering, const Rendering::RenderingParams& params);
    ExporterImpl(const ExporterImpl&) = delete;
    ExporterImpl& operator=(const ExporterImpl&) = delete;
    /// Waits for the started runs (nothing is cancelled) before anything goes.
    ~ExporterImpl();

    bool xvolOpen() const;
    bool hasLocationOptions() const;
    bool hasGridscanOptions() const;
    bool hasFrameOptions() const;
    bool hasContentOptions() const;
    bool hasSlicingOptions() const;
    /// The preselection when it is chosen, else every location of the acquisition.
    LocationList selectedLocations() const;
    /// The location file of an .xvol, else the open .vol file.
    storage::VolFileManager& exportedVolFile();

    /// Tries the .vol files of the selected locations in index order until one has frames; each
    /// failure is a warning, and none usable makes export impossible for good.
    void openSelectedVolFile();
    void computeExportedLocations();
    void computeFrameBounds();
    void computeFrameList();
    /// The content types and channels the selected frames offer, the chosen content kept in them.
    void recomputeContentOptions();
    void computeSliceBounds();
    void computeSliceList();
    void recomputeFormatOptions();

    /// The paths the export will write, location by location, frame by frame, slice by slice;
    /// empty until the format has been confirmed.
    std::vector<boost::filesystem::path> listOutputCandidates() const;
    /// The process of the chosen content over the selected frames of volFile that it holds, for
    /// the location at the grid position; none when the selected frames lie past its frames. A
    /// process held before goes first, once its run has returned.
    void createProcess(const storage::VolFileManager& volFile, const Location& location, int gridscan);
    /// Runs the held process on Qt's global pool.
    void startProcess();
    /// Destroys the held process once its run has returned.
    void dropProcess();
    /// Returns when every started run has, serving meanwhile the events posted to this thread
    /// (user input excepted): a run may need this thread, as 3D renderings do for their grabs.
    void waitForRuns();

    const storage::OpenedFilesCoordinator& coordinator;
    /// Holds one location file of an .xvol at a time; empty for a .vol.
    storage::OpenedFilesCoordinator loadedFiles;
    const PostProcessingManager& postProcessingManager;
    LocationOptions locationOptions;
    GridscanOptions gridscanOptions;
    RangeOptions frameOptions;
    ContentOptions contentOptions;
    RangeOptions slicingOptions;
    FormatOptions formatOptions;
    NamingOptions namingOptions;
    bool formatConfirmed = false;
    bool exportPossible = true;
    std::vector<std::string> initialWarnings;
    bool renderingAvailable = false;
    Rendering::RenderingParams renderingParams;
    /// The export process of the current or last run.
    std::unique_ptr<Process> process;
    QFutureSynchronizer<void> runs;
    /// The run of the held process.
    QFuture<void> processRun;
    /// The chain of an .xvol export while it exists.
    QPointer<ExportXvolHelper> xvolHelper;

private:
    /// Appends the text to the warnings and logs it as an error.
    void warn(const std::string& text);
};

/// (first, last, stride) of the range as its mode selects it.
IndexRange selectedRange(const RangeOptions& options);
/// The positions from first to last by |stride|; 0 for a reversed range or a stride of 0.
int positionCount(const IndexRange& range);

} // namespace zv::export_core
