#include "exportwizard/ExportWizard.h"

#include "ContentPage.h"
#include "ExportingPage.h"
#include "FormatPage.h"
#include "FramePage.h"
#include "GridscanPage.h"
#include "LocationPage.h"
#include "NamingPage.h"
#include "SlicingPage.h"
#include "WarningPage.h"

#include <export_core/Exporter.h>

#include <definitions/stage/LocationList.h>

#include <QAbstractButton>

namespace zv::export_core::gui {

ExportWizard::ExportWizard(const storage::OpenedFilesCoordinator& coordinator,
                           const PostProcessingManager& postProcessing, const LocationList& preselection)
    : QWizard(nullptr), m_exporter(std::make_unique<Exporter>(coordinator, postProcessing, preselection))
{
    preparePages();
}

ExportWizard::ExportWizard(const storage::OpenedFilesCoordinator& coordinator,
                           const PostProcessingManager& postProcessing, int currentFrame,
                           const std::pair<int, int>& frameRange, const Rendering::RenderingParams& renderingParams)
    : QWizard(nullptr),
      m_exporter(std::make_unique<Exporter>(coordinator, postProcessing, currentFrame, renderingParams, frameRange))
{
    preparePages();
}

ExportWizard::~ExportWizard()
{
    // The exporter waits for a running export, whose notices still reach the pages.
    m_exporter.reset();
}

boost::filesystem::path ExportWizard::exportFolder() const
{
    return m_exporter->namingOptions().root;
}

void ExportWizard::preparePages()
{
    setWindowTitle(QStringLiteral("Export Configuration"));
    // No way to close the dialog from its title bar, not even during an export.
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setOption(QWizard::NoCancelButtonOnLastPage);
    setOption(QWizard::HaveCustomButton1);
    setButtonText(QWizard::CustomButton1, QStringLiteral("Cancel"));
    connect(this, &QWizard::customButtonClicked, this, [this] {
        button(QWizard::CustomButton1)->setEnabled(false);
        emit m_exporter->cancel();
    });
    connect(this, &QWizard::currentIdChanged, this,
            [this](int id) { button(QWizard::CustomButton1)->setVisible(id == EXPORTING_PAGE); });

    Exporter* exporter = m_exporter.get();
    // An export that has ended has nothing left to cancel: only Close stays.
    connect(exporter, &Exporter::finished, this, [this] { button(QWizard::CustomButton1)->setEnabled(false); });
    setPage(WARNING_PAGE, new WarningPage(exporter, this));
    setPage(LOCATION_PAGE, new LocationPage(exporter, this));
    setPage(GRIDSCAN_PAGE, new GridscanPage(exporter, this));
    setPage(FRAME_PAGE, new FramePage(exporter, this));
    setPage(CONTENT_PAGE, new ContentPage(exporter, this));
    setPage(SLICING_PAGE, new SlicingPage(exporter, this));
    setPage(FORMAT_PAGE, new FormatPage(exporter, this));
    setPage(NAMING_PAGE, new NamingPage(exporter, this));
    setPage(EXPORTING_PAGE, new ExportingPage(exporter, this));

    if (exporter->hasLocationOptions())
        m_startId = LOCATION_PAGE;
    else if (exporter->hasGridscanOptions())
        m_startId = GRIDSCAN_PAGE;
    else if (exporter->hasFrameOptions())
        m_startId = FRAME_PAGE;
    else if (exporter->hasContentOptions())
        m_startId = CONTENT_PAGE;
    else if (exporter->hasSlicingOptions())
        m_startId = SLICING_PAGE;
    else if (exporter->hasFormatOptions())
        m_startId = FORMAT_PAGE;
    else if (exporter->hasNamingOptions())
        m_startId = NAMING_PAGE;
    setStartId(exporter->initialWarnings().empty() ? m_startId : WARNING_PAGE);
}

int ExportWizard::nextId() const
{
    const int current = currentId();
    if (current == WARNING_PAGE)
        return m_startId;
    if (current < GRIDSCAN_PAGE && m_exporter->hasGridscanOptions())
        return GRIDSCAN_PAGE;
    if (current < FRAME_PAGE && m_exporter->hasFrameOptions())
        return FRAME_PAGE;
    if (current < CONTENT_PAGE && m_exporter->hasContentOptions())
        return CONTENT_PAGE;
    if (current < SLICING_PAGE && m_exporter->hasSlicingOptions())
        return SLICING_PAGE;
    if (current < FORMAT_PAGE && m_exporter->hasFormatOptions())
        return FORMAT_PAGE;
    if (current == FORMAT_PAGE)
        return NAMING_PAGE;
    if (current == NAMING_PAGE)
        return EXPORTING_PAGE;
    return -1;
}

void ExportWizard::reject()
{
    if (m_exporter->isExporting()) {
        emit m_exporter->cancel();
        return;
    }
    QWizard::reject();
}

} // namespace zv::export_core::gui
