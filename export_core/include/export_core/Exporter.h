#pragma once

// The model behind the export wizard: the user's choices for one export of the open acquisition
// (a .vol file, or an .xvol read location by location) in option records the wizard writes
// directly, which steps have something to choose, and the confirmation of each step, which
// settles what depends on it and confirms by itself the next steps that have nothing to choose.
// The chain runs location -> grid scan -> frames -> content -> slices; format and naming are
// confirmed by the wizard alone.
//
// Threads: lives on the GUI thread; every call, record access and signal happens there (the
// signals of a run reach it queued). confirmFrame blocks it for one frame pass over the selected
// frames. The runs go on Qt's global pool.

#include "export_core/ExportFormats.h"
#include "export_core/ExporterOptions.h"

#include <definitions/stage/LocationList.h>
#include <rendering/RenderingParams.h>

#include <QObject>
#include <QString>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv {
class PostProcessingManager;
namespace storage {
class OpenedFilesCoordinator;
}
} // namespace zv

namespace zv::export_core {

class ExporterImpl;

class Exporter : public QObject
{
    Q_OBJECT

public:
    /// For the locations of preselection, from frame 0 on, without rendering. Settles the location
    /// at once when there is no choice of locations. The coordinator and the manager are kept by
    /// reference and must outlive the exporter. A coordinator with neither a .vol nor an .xvol
    /// open: zv::RuntimeError "Mode must be either VOL_OPEN or XVOL_OPEN".
    Exporter(const storage::OpenedFilesCoordinator& coordinator, const PostProcessingManager& postProcessing,
             const LocationList& preselection);
    /// For the 3D view's export: its current frame, frame range (a negative end is the last
    /// frame) and rendering parameters, with rendering contents. Settles the frames at once when
    /// the file has one frame; with an .xvol open, first every location as the location form does
    /// without preselection.
    Exporter(const storage::OpenedFilesCoordinator& coordinator, const PostProcessingManager& postProcessing,
             int currentFrame, const Rendering::RenderingParams& renderingParams,
             const std::pair<int, int>& frameRange);
    /// Waits for the runs it started, serving meanwhile the events posted to its thread (user
    /// input excepted); an .xvol export starts no further location.
    ~Exporter() override;

    LocationOptions& locationOptions();
    GridscanOptions& gridscanOptions();
    RangeOptions& frameOptions();
    ContentOptions& contentOptions();
    RangeOptions& slicingOptions();
    FormatOptions& formatOptions();
    NamingOptions& namingOptions();

    /// An .xvol with several locations and a preselection.
    bool hasLocationOptions() const;
    /// Some selected location of an .xvol has several grid positions.
    bool hasGridscanOptions() const;
    /// The selectable frames are more than one.
    bool hasFrameOptions() const;
    /// More than one content type, or more than one fluorescence channel, is offered.
    bool hasContentOptions() const;
    /// Some content is offered and the chosen one is a volume (RI, Stained, Overlayed).
    bool hasSlicingOptions() const;
    bool hasFormatOptions() const;
    bool hasNamingOptions() const;
    /// False for good once no selected location file of an .xvol could be opened.
    bool canExport() const;
    bool isExporting() const;

    /// With an .xvol, opens the first usable file of the selected locations; then the exported
    /// locations and the frame bounds. False only when no file could be opened.
    bool confirmLocation();
    /// The exported (location, grid position) pairs.
    bool confirmGridscan();
    /// The frame list and the contents its frames offer.
    bool confirmFrame();
    /// The slice bounds.
    bool confirmContent();
    /// The slice list and the formats the content offers.
    bool confirmSlicing();
    bool confirmFormat();
    /// Changes nothing: whether the naming root names an existing file-system entry.
    bool confirmNaming();

    /// The problems found while opening location files, in the order found.
    std::vector<std::string> initialWarnings() const;

    /// The paths the export will write, location by location, frame by frame and slice by slice,
    /// one per file (a movie's per location); empty until confirmFormat has run.
    std::vector<boost::filesystem::path> listOutputCandidates() const;
    /// Stores the choices for the next export and starts this one: a .vol through one export
    /// process, an .xvol location by location. Its end comes as finished, after a reportError for
    /// each failure on the way (a refused start, a failed frame or movie, a lost location file);
    /// a .vol range holding no frame of the file, and an .xvol without a selected location file,
    /// end at once with finished(false).
    void startExport();

signals:
    void progress(int percent);
    void finished(bool successful);
    void exportingTo(boost::filesystem::path path);
    void reportError(const QString& description);
    /// A request to stop the running export; the wizard emits it, never the exporter.
    void cancel();

private:
    /// Restores (save false) or stores the choices kept between exports, in the user settings'
    /// group "Export/PreviousSettings".
    void serialiseOptions(bool save);
    void exportVol();
    void exportXVol();
    /// finished(false) from the event loop, as every other end comes.
    void finishWithoutExport();
    /// reportError from the event loop, before a finishWithoutExport called after it.
    void reportErrorLater(const QString& description);

    const std::unique_ptr<ExporterImpl> d;
};

} // namespace zv::export_core
