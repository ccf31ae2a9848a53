#pragma once

// The modal dialog that runs one export of the open acquisition page by page: where (locations,
// grid positions), which frames, what content, which slices, in which format and under which
// names, then the export itself with its progress. A view over the exporter model it owns: every
// page reads the exporter's record when entered and writes the user's choice back, with the
// matching confirmation, when left with Next.
//
// Threads: lives on the GUI thread, as its pages and its exporter do. Callers create it on the
// heap, show it modally and delete it when the dialog has finished.

#include <rendering/RenderingParams.h>

#include <QWizard>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <utility>

namespace zv {
class LocationList;
class PostProcessingManager;
namespace storage {
class OpenedFilesCoordinator;
}
} // namespace zv

namespace zv::export_core {
class Exporter;
}

namespace zv::export_core::gui {

class ExportWizard : public QWizard
{
public:
    /// The fixed page ids, given to setPage and returned by nextId.
    enum PageId
    {
        WARNING_PAGE = 0,
        LOCATION_PAGE = 1,
        GRIDSCAN_PAGE = 2,
        FRAME_PAGE = 3,
        CONTENT_PAGE = 4,
        SLICING_PAGE = 5,
        FORMAT_PAGE = 6,
        NAMING_PAGE = 7,
        EXPORTING_PAGE = 8,
    };

    /// For the locations the caller selected. The coordinator and the manager must outlive the
    /// wizard; both are passed to the exporter unchanged.
    ExportWizard(const storage::OpenedFilesCoordinator& coordinator, const PostProcessingManager& postProcessing,
                 const LocationList& preselection);
    /// For the open volume file as the 3D view shows it: the frame on screen, the marked frame
    /// range and the view's rendering parameters.
    ExportWizard(const storage::OpenedFilesCoordinator& coordinator, const PostProcessingManager& postProcessing,
                 int currentFrame, const std::pair<int, int>& frameRange,
                 const Rendering::RenderingParams& renderingParams);
    /// The exporter goes first (it waits for a running export), then the pages.
    ~ExportWizard() override;

    /// While an export runs: asks it to cancel and keeps the dialog open.
    void reject() override;
    /// The folder the export writes into, as the naming page set it.
    boost::filesystem::path exportFolder() const;
    int nextId() const override;

private:
    void preparePages();

    std::unique_ptr<Exporter> m_exporter;
    /// The first page that offers a choice.
    int m_startId = 0;
};

} // namespace zv::export_core::gui
