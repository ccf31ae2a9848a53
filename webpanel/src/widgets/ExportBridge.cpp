#include "webpanel/widgets/ExportBridge.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"
#include "widgets/impl/RecordFromJson.h"

#include <api/NewStainsManager.h>
#include <api/PostProcessingManager.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>
#include <exportwizard/ExportWizard.h>
#include <properties/ValidationError.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <QPointer>

namespace zv::webpanel::widgets {

struct ExportBridge::Private
{
    explicit Private(storage::OpenedFilesCoordinator& files) : openedFiles(files) {}

    storage::OpenedFilesCoordinator& openedFiles;
    PostProcessingManager postProcessing{nullptr};
    /// The open wizard; it deletes itself when closed.
    QPointer<export_core::gui::ExportWizard> wizard;

    void onXvolLoaded()
    {
        using Mode = storage::OpenedFilesCoordinator::Mode;
        const Mode mode = openedFiles.mode();
        if (mode != Mode::XVOL_READING && mode != Mode::XVOL_WRITING)
            return;
        // The index is a copy: it must live while its areas are read.
        const storage::AssayIndex index = openedFiles.mainXvolFile().index();
        const auto& areas = index.setupMetadata().acquisitionSettings().areas();
        for (const acquisition::ParametrizedArea& area : areas) {
            if (!area.fluoConfiguration().empty()) {
                postProcessing.stainsManager().setMode(NewStainsManager::Mode::ThreeD);
                return;
            }
        }
    }
};

ExportBridge::ExportBridge(WebChannelHelper& channel, storage::OpenedFilesCoordinator& openedFiles)
    : m_d(std::make_unique<Private>(openedFiles))
{
    // The coordinator may emit from its loading thread; the manager belongs to this one.
    connect(&openedFiles, &storage::OpenedFilesCoordinator::xvolLoaded, this,
            [this] { guardSlot(ZV_HERE, "xvolLoaded", [this] { m_d->onXvolLoaded(); }); });
    channel.registerObject(QStringLiteral("export_core"), this);
}

ExportBridge::~ExportBridge()
{
    // An open wizard refers to the manager about to go: it goes first, without a last report.
    if (m_d->wizard) {
        m_d->wizard->disconnect(this);
        delete m_d->wizard.data();
    }
}

const PostProcessingManager& ExportBridge::postProcessing() const
{
    return m_d->postProcessing;
}

bool ExportBridge::startExport(const QJsonObject& locationList)
{
    return guardSlot(ZV_HERE, "startExport", [this, &locationList] {
        if (m_d->wizard) {
            webpanelLog()->error("{}:{} export already ongoing", ZV_HERE);
            m_d->wizard->activateWindow();
            return false;
        }
        LocationList locations;
        try {
            locations = recordFromQJson<LocationList>(locationList);
        } catch (const ValidationError& error) {
            webpanelLog()->error("{}:{} your input doesn't represent a valid LocationList: {}", ZV_HERE, error.what());
            return false;
        }
        auto* wizard = new export_core::gui::ExportWizard(m_d->openedFiles, m_d->postProcessing, locations);
        m_d->wizard = wizard;
        connect(wizard, &QObject::destroyed, this, [this] { m_d->wizard = nullptr; });
        connect(wizard, &QDialog::finished, this, [this](int result) { emit exportFinished(result != 0); });
        wizard->setAttribute(Qt::WA_DeleteOnClose);
        wizard->setModal(true);
        wizard->show();
        wizard->activateWindow();
        wizard->setFocus(Qt::OtherFocusReason);
        return true;
    });
}

} // namespace zv::webpanel::widgets
