#include "webpanel/bridges/ExportBridge.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"
#include "bridges/impl/RecordFromJson.h"

#include <api/NewStainsManager.h>
#include <api/PostProcessingManager.h>
#include <api/StorageProcessingConnector.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>
#include <exportwizard/ExportWizard.h>
#include <foundation/PathUtils.h>
#include <logging/Guard.h>
#include <properties/ValidationError.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <QPointer>

#include <exception>
#include <set>

namespace zv::webpanel::widgets {

struct ExportBridge::Private
{
    explicit Private(storage::OpenedFilesCoordinator& files) : openedFiles(files) {}

    storage::OpenedFilesCoordinator& openedFiles;
    PostProcessingManager postProcessing{nullptr};
    /// The open wizard; it deletes itself when closed.
    QPointer<export_core::gui::ExportWizard> wizard;
    /// While a wizard is open, the first frame of the exported file, which the manager reads: its
    /// stains manager takes the frames' number of slices, by which the wizard offers and the export
    /// numbers the slices. For an .xvol, the file of its first exported location is opened here.
    storage::OpenedFilesCoordinator exportedFile;
    std::unique_ptr<storage::FrameAccessor> exportedFrames;

    /// Binds the manager to the open .vol, or to the first file of the locations of the open .xvol
    /// (every location when there is none) that opens with frames, as the system binds its own
    /// manager to the file it opens. A file that cannot be read is skipped; the wizard tells the
    /// user of it.
    void bindExportedFile(const LocationList& locations)
    {
        using Mode = storage::OpenedFilesCoordinator::Mode;
        releaseExportedFile();
        if (openedFiles.mode() == Mode::VOL) {
            try {
                if (!bindFrames(openedFiles.mainVolFile()))
                    webpanelLog()->error("{}:{} the exported file has no frames", ZV_HERE);
            } catch (const std::exception& error) {
                webpanelLog()->warn("{}:{} {} cannot be read for the export: {}", ZV_HERE,
                                    openedFiles.currentFile().string(), error.what());
                releaseExportedFile();
            }
            return;
        }
        if (openedFiles.mode() != Mode::XVOL_READING)
            return;
        std::set<int> selected;
        for (const Location& location : locations)
            selected.insert(location.quickID());
        const boost::filesystem::path folder = openedFiles.currentFile().parent_path();
        // The names were checked when the index was read: none leaves the folder of the .xvol.
        const storage::AssayIndex index = openedFiles.mainXvolFile().index();
        for (const storage::VolMetaData& vol : index.volMetaData()) {
            if (!selected.empty() && selected.count(vol.location().quickID()) == 0)
                continue;
            const boost::filesystem::path path = folder / vol.filename().value();
            try {
                if (!exportedFile.load(path))
                    continue;
                if (bindFrames(exportedFile.mainVolFile()))
                    return;
                exportedFile.close(false);
            } catch (const std::exception& error) {
                webpanelLog()->warn("{}:{} {} cannot be read for the export: {}", ZV_HERE, path.string(), error.what());
                releaseExportedFile();
            }
        }
        webpanelLog()->error("{}:{} no file of the exported locations could be read", ZV_HERE);
    }

    /// False, nothing bound, when the file has no frame.
    bool bindFrames(storage::VolFileManager& file)
    {
        const storage::VolArchive* archive = file.archive();
        if (archive == nullptr || archive->frameCount() == 0)
            return false;
        exportedFrames = file.firstFrameAccessor();
        StorageProcessingConnector::bindPostProcessing(postProcessing, file, *exportedFrames);
        exportedFrames->reemitDataSignals();
        return true;
    }

    /// The manager keeps what it learnt of the frames, and no longer holds their data.
    void releaseExportedFile()
    {
        const bool bound = exportedFrames != nullptr;
        exportedFrames.reset();
        logger::guard(LOGGER_NAME, ZV_HERE, "closing the exported location's file failed", [&] {
            if (exportedFile.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
                exportedFile.close(false);
        });
        if (bound)
            postProcessing.setDataProviders(
                {std::make_shared<processing::DataProvider>(), std::make_shared<processing::DataProvider>()});
    }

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
        m_d->bindExportedFile(locations);
        auto* wizard = new export_core::gui::ExportWizard(m_d->openedFiles, m_d->postProcessing, locations);
        m_d->wizard = wizard;
        connect(wizard, &QObject::destroyed, this, [this] {
            m_d->wizard = nullptr;
            m_d->releaseExportedFile();
        });
        connect(wizard, &QWizard::currentIdChanged, this, [this](int id) {
            if (id == export_core::gui::ExportWizard::EXPORTING_PAGE)
                emit exportStarted();
        });
        connect(wizard, &QDialog::finished, this, [this, wizard](int result) {
            emit exportFinished(result != 0, zv::qstringFromPath(wizard->exportFolder()));
        });
        wizard->setAttribute(Qt::WA_DeleteOnClose);
        wizard->setModal(true);
        wizard->show();
        wizard->activateWindow();
        wizard->setFocus(Qt::OtherFocusReason);
        return true;
    });
}

} // namespace zv::webpanel::widgets
