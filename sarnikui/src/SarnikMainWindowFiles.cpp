// The acquisition main window's open file: loading it by its three roads, following its frames,
// reconstructing its pending frames, saving frames and ranges of it and exporting it.

#include "SarnikMainWindow_P.h"

#include "sarnikui/FrameTime.h"
#include "sarnikui/LogAndThrow.h"
#include "sarnikui/auxiliary/SaveUtils.h"
#include "sarnikui/auxiliary/WhiteLightUI.h"
#include "sarnikui/widgets/QFancyMenuBar.h"
#include "sarnikui/widgets/QFluoAndSphereControlsWrapper.h"
#include "sarnikui/widgets/QIStainPicker.h"
#include "sarnikui/widgets/QITimeLine.h"
#include "sarnikui/widgets/QImageVisualization.h"
#include "sarnikui/widgets/QInteractivePanelView.h"
#include "sarnikui/widgets/QTimePanel.h"
#include "sarnikui/widgets/QVTKImageWidget.h"
#include "sarnikui/widgets/postprocessing/Container.h"

#include <acquisition/Api.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/OfflineReconstructionState.h>
#include <api/PostProcessingManager.h>
#include <api/StainsFile.h>
#include <processing/ppmgmt/DisplayRI.h>
#include <cuda/Cuda.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/sarnik/appsettings.h>
#include <export_core/ExportApi.h>
#include <export_core/ExportOptions.h>
#include <export_core/ExportProcess.h>
#include <exportwizard/ExportWizard.h>
#include <foundation/PathUtils.h>
#include <gui/QInteractiveSlider.h>
#include <logging/Logger.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>
#include <zvtools/ColorMap.h>
#include <zvtools/TState.h>

#include <QAction>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QTextStream>
#include <QToolButton>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace zv::sarnikui {

namespace {

/// A warning box of the drop: no parent, above everything, shown before it runs.
void dropWarning(const QString& text, const QString& informative)
{
    QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Ok);
    box.setInformativeText(informative);
    box.setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();
}

/// Whether one of the file's first two lines is the stains document type.
bool isStainsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString doctype = QStringLiteral("<!DOCTYPE %1>").arg(QLatin1String(api::STAINS_DOCUMENT_TYPE));
    QTextStream in(&file);
    for (int line = 0; line < 2 && !in.atEnd(); ++line) {
        if (in.readLine().contains(doctype))
            return true;
    }
    return false;
}

QString pathText(const boost::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

} // namespace

// ---- opening ----------------------------------------------------------------------------------

storage::VolFileManager& SarnikMainWindow::volfileManager()
{
    return m_coordinator.mainVolFile();
}

void SarnikMainWindow::warnAcquisitionRunning(const boost::filesystem::path& path)
{
    sarnikuiLogger()->warn("{}:{} Not opening {}: an acquisition is running", ZV_HERE, path.string());
    m_userFeedback.showWarning(tr("An acquisition is running"),
                               tr("The file %1 can't be opened while an acquisition is running.").arg(pathText(path)),
                               QString(), QMessageBox::Ok);
}

void SarnikMainWindow::warnUnopened(const boost::filesystem::path& path, const QString& reason)
{
    m_userFeedback.showWarning(tr("Error loading file %1.").arg(pathText(path)), reason, QString(), QMessageBox::Ok);
}

void SarnikMainWindow::loadVB(const boost::filesystem::path& path)
{
    loadVB(path, -1);
}

void SarnikMainWindow::loadVB(const boost::filesystem::path& path, qlonglong tsMsecs)
{
    // The command line and the TCP link reach this as well as the user: an acquisition being
    // written is never closed from here.
    if (m_acquisitionApi.acquiringState()->active()
        || m_coordinator.mode() == storage::OpenedFilesCoordinator::Mode::XVOL_WRITING) {
        warnAcquisitionRunning(path);
        return;
    }
    // A path that leads to nothing leaves the open file as it is; the user is told why.
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    if (error || status.type() == boost::filesystem::file_not_found) {
        const std::string reason =
            status.type() == boost::filesystem::file_not_found ? std::strerror(ENOENT) : error.message();
        sarnikuiLogger()->warn("{}:{} Could not load {}: {}", ZV_HERE, path.string(), reason);
        warnUnopened(path, QString::fromStdString(reason));
        return;
    }
    if (m_coordinator.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
        m_coordinator.close(true);
    if (whiteLightUI->isWhiteLightActive())
        whiteLightUI->stopWhiteLight();
    timeStampToOpen = tsMsecs;

    auto* dialog = new QProgressDialog();
    dialog->setLabelText(QStringLiteral("Opening ") + pathText(path));
    dialog->setAutoClose(true);
    dialog->setCancelButton(nullptr);
    dialog->setModal(false);
    dialog->setMinimumDuration(100);
    storage::VolFileManager& manager = volfileManager();
    connect(&manager, &storage::VolFileManager::progress, dialog, &QProgressDialog::setValue);
    // The dialog has no parent and outlives the window; the end of a load arrives queued from the
    // loading thread, possibly after the window is gone: it then only takes the dialog away.
    const QPointer<SarnikMainWindow> window(this);
    const auto loadEnded = [window, dialog] {
        // Reset, not only hidden: the dialog's own timer would show it again (a load quicker
        // than the timer) while a box the user answers keeps the deferred delete waiting.
        dialog->reset();
        dialog->deleteLater();
        if (window)
            window->resetMarkers();
    };
    connect(&manager, &storage::VolFileManager::finished, dialog, [loadEnded](bool) { loadEnded(); });
    // An .xvol opens without the vol-file manager: its dialog ends with the coordinator's word.
    connect(&m_coordinator, &storage::OpenedFilesCoordinator::xvolLoaded, dialog, loadEnded);
    // Requested once the dialog listens: a quick load would otherwise end before it, and the
    // dialog stay. A refused file (another extension, unreadable) ends it too; a .vol that fails
    // to open ends it through the manager.
    m_coordinator.requestLoad(path).then(dialog, [loadEnded](bool loaded) {
        if (!loaded)
            loadEnded();
    });
}

void SarnikMainWindow::openLoadVB()
{
    if (!saveUtils->saveIfNecessary())
        return;
    const QString folder = settings.getPathFromSettings(QStringLiteral("loadVB"));
    QFileDialog dialog(this, tr("Open Data"), folder,
                       tr("Image file (*.vof *.vol *.vo1 *.vo1x *.xvol);;All files (*.*)"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Any name is taken: a file the dialog cannot look at (in a folder that may not be searched)
    // reaches loadVB, which says what is wrong instead of the dialog's "File not found".
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString chosen = dialog.selectedFiles().constFirst();
    loadVB(pathFromQString(chosen), -1);
    settings.setPathToSettings(QStringLiteral("loadVB"), chosen);
}

void SarnikMainWindow::onXvolLoaded()
{
    if (m_coordinator.mode() != storage::OpenedFilesCoordinator::Mode::XVOL_READING)
        return;
    const boost::filesystem::path xvol = m_coordinator.currentFile();
    std::vector<boost::filesystem::path> files;
    QStringList names;
    try {
        const storage::VolMetaDataList vols = m_coordinator.mainXvolFile().index().volMetaData();
        for (std::size_t i = 0; i < vols.size(); ++i) {
            // Stored relative to the experiment's folder.
            const boost::filesystem::path file = xvol.parent_path() / vols[i].filename().value();
            files.push_back(file);
            names << tr("%1 (%n frame(s))", nullptr, vols[i].numberOfFrames().value())
                         .arg(QString::fromStdString(file.stem().string()));
        }
    } catch (const std::exception& e) {
        sarnikuiLogger()->warn("{}:{} The locations of {} are unreadable: {}", ZV_HERE, xvol.string(), e.what());
    }
    // The window shows one .vol: the experiment itself is not kept open.
    m_coordinator.close(false);
    sarnikuiLogger()->info("{}:{} {} holds {} location(s)", ZV_HERE, xvol.string(), files.size());
    if (files.empty()) {
        m_userFeedback.showWarning(tr("No location to show"),
                                   tr("The experiment %1 holds no location that can be opened.").arg(pathText(xvol)),
                                   QString(), QMessageBox::Ok);
        return;
    }
    int chosen = 0;
    if (files.size() > 1) {
        bool accepted = false;
        const QString item =
            QInputDialog::getItem(this, tr("Open a location"),
                                  tr("The experiment %1 holds %2 locations.\nWhich one do you want to open?")
                                      .arg(QString::fromStdString(xvol.filename().string()))
                                      .arg(files.size()),
                                  names, 0, false, &accepted);
        if (!accepted)
            return;
        chosen = static_cast<int>(names.indexOf(item));
        if (chosen < 0)
            return;
    }
    loadVB(files[static_cast<std::size_t>(chosen)], -1);
}

void SarnikMainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (dropEnabled)
        event->acceptProposedAction();
}

void SarnikMainWindow::dropEvent(QDropEvent* event)
{
    if (!dropEnabled || !saveUtils->saveIfNecessary())
        return;
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString local = url.toLocalFile();
        const QString extension = local.split(QLatin1Char('.')).last();
        const auto has = [&extension](const char* part) {
            return extension.contains(QLatin1String(part), Qt::CaseInsensitive);
        };
        if (has("vol") || has("vo1x") || has("vof")) {
            loadVB(pathFromQString(local), -1);
            continue;
        }
        if (has("xml")) {
            if (!isStainsFile(local))
                dropWarning(QStringLiteral("Stain file loading error"),
                            tr("Sarnik is not able to interpret the stain file:\n %1 ").arg(local));
            else if (menus->loadStainsAction->isEnabled())
                openStainsXML(local);
            else
                dropWarning(QStringLiteral("Stain file loading error"),
                            tr("Please open a volume file which contains RI information and try again."));
            continue;
        }
        dropWarning(QStringLiteral("Loading error"), tr("Sarnik is not able to open the file:\n %1 ").arg(local));
    }
}

void SarnikMainWindow::onArchiveLoaded(const boost::filesystem::path& filepath)
{
    storage::VolFileManager& manager = volfileManager();
    QString title = qstringFromPath(filepath);
    if (manager.isReadOnly())
        title.prepend(tr("(Read Only) "));
    menus->fancyMenuBar->setTitle(title);

    std::vector<FluoChannel> channels;
    std::size_t pending = 0;
    try {
        const storage::AcquisitionComputables& computables = manager.index().computables();
        for (const auto& channel : computables.availableChannels())
            channels.push_back(fluoChannelFromString(channel.value()));
        pending = computables.pendingFrames().size();
    } catch (const std::exception& e) {
        sarnikuiLogger()->warn("{}:{} The loaded file's frame facts are unreadable: {}", ZV_HERE, e.what());
    }
    if (views->fluoAndSphereControls)
        views->fluoAndSphereControls->onArchiveLoaded(channels);
    timeLinePanel->timeLine->onArchiveLoaded(channels);
    timeLinePanel->timePanel->onArchiveLoaded();
    // The file's frame accessor may have come before the load's end, and with it the frame list
    // and the frame on view, which the two resets above just dropped: they are given again, so
    // that the panels show the frame the 3D view and the slice view show.
    if (frameAccessor) {
        onFramesChanged();
        try {
            const std::int64_t t = toMilliseconds(frameAccessor->time().count());
            timeLinePanel->timeLine->onSelectedFrameChanged(t);
            timeLinePanel->timePanel->onSelectedFrameChanged(t);
        } catch (const std::exception& e) {
            sarnikuiLogger()->warn("{}:{} The frame on view is unknown: {}", ZV_HERE, e.what());
        }
    }

    for (QInteractiveSlider* slider : {controls->overlaySlider, controls->riDensitySlider, controls->slicesSlider}) {
        slider->setDefault(true);
        slider->setLineColor(QInteractiveSlider::DIRUZIZODIRA);
    }
    controls->slicesSlider->setMinMaxValues(-47, 48);
    controls->slicesSlider->setValue(0);

    if (pending > 0) {
        // The question waits for an event of its own: its modal loop, run inside the manager's
        // archiveLoaded, delivered posted events to receivers that the signal's later receivers
        // and the load still had to set up or were replacing. Asked only for the file still open.
        QPointer<SarnikMainWindow> self(this);
        QMetaObject::invokeMethod(
            this,
            [self, filepath] {
                if (!self)
                    return;
                try {
                    storage::VolFileManager& current = self->volfileManager();
                    if (!current.isOpen() || current.filename() != filepath
                        || self->m_acquisitionApi.acquiringState()->active())
                        return;
                    self->process_pending_frames(true, {}, -1, -1, false);
                } catch (const std::exception& e) {
                    sarnikuiLogger()->warn("{}:{} Pending frames left as they are: {}", ZV_HERE, e.what());
                }
            },
            Qt::QueuedConnection);
    }
    if (timeStampToOpen != -1) {
        requestFrame(timeStampToOpen);
        timeStampToOpen = -1;
    }
}

void SarnikMainWindow::onArchiveClosed()
{
    for (const QMetaObject::Connection& connection : frameAccessorConnections)
        disconnect(connection);
    frameAccessorConnections.clear();
    frameAccessor.reset();
    menus->fancyMenuBar->resetTitle();
    // The stains were made on this file's volumes: the next file starts without them (their
    // chain steps would otherwise meet volumes of other extents).
    m_postProcessingManager.stainsManager().deleteAllStains();
    if (views->fluoAndSphereControls)
        views->fluoAndSphereControls->onArchiveClosed();
    timeLinePanel->timeLine->onArchiveClosed();
    timeLinePanel->timePanel->onArchiveClosed();

    controls->overlaySlider->setDefault(false);
    controls->overlaySlider->setEnabled(false);
    controls->overlaySlider->setLineColor(QInteractiveSlider::DEFAULTGRAY);
    controls->riDensitySlider->setDefault(false);
    controls->riDensitySlider->setLineColor(QInteractiveSlider::DEFAULTGRAY);
    if (views->vtkWidget) {
        views->vtkWidget->onNewVolume(framedata::RIVol());
        views->vtkWidget->clearFrameTime();
        views->vtkWidget->setRiDensity(0.5);
    }
    controls->slicesSlider->setDefault(false);
    controls->slicesSlider->setEnabled(false);
    controls->slicesSlider->setLineColor(QInteractiveSlider::DEFAULTGRAY);
    controls->slicesSlider->setMinMaxValues(-47, 48);
    controls->slicesSlider->setValue(0);
    for (QIStainPicker* picker : pickerPanel->stainPickers)
        picker->setEnabled(false);

    views->imageVisualization->stopStainDrawingMode();
    controls->opacitySlider->setEnabled(false);
    controls->edgeSoftnessSlider->setEnabled(false);
    toggleStainButtons(false);
    toggleSaveButtons(false);
    menus->processPendingAction->setEnabled(false);
    menus->processPendingAction->setToolTip(tr("Open a file first"));
    views->imageVisualization->clear();
    views->imageVisualization->hide();
    showLogoImage();
}

// ---- frames -----------------------------------------------------------------------------------

storage::FrameAccessor& SarnikMainWindow::frameAccessorRef()
{
    return *frameAccessor;
}

void SarnikMainWindow::setFrameAccessor(std::shared_ptr<storage::FrameAccessor> accessor)
{
    // One set of connections per window, whichever accessor was bound before.
    for (const QMetaObject::Connection& connection : frameAccessorConnections)
        disconnect(connection);
    frameAccessorConnections.clear();
    frameAccessor = std::move(accessor);
    if (!frameAccessor)
        return;
    storage::FrameAccessor* bound = frameAccessor.get();
    frameAccessorConnections.push_back(
        connect(bound, &storage::FrameAccessor::selectedFrameChanged, this, &SarnikMainWindow::onSelectedFrameChanged));
    frameAccessorConnections.push_back(
        connect(bound, &storage::FrameAccessor::fluoImagesChanged, this, &SarnikMainWindow::onFluoImagesChanged));
    frameAccessorConnections.push_back(
        connect(bound, &storage::FrameAccessor::riVolChanged, this, &SarnikMainWindow::onNewRIVol));
    onFramesChanged();
    bound->reemitDataSignals();
}

std::pair<double, double> SarnikMainWindow::widenedRiRange(double minimum, double maximum)
{
    if (minimum < maximum && maximum - minimum < 0.05) {
        const double centre = (minimum + maximum) * 0.5;
        return {centre - 0.025, centre + 0.025};
    }
    return {minimum, maximum};
}

std::pair<double, double> SarnikMainWindow::globalRiMinMax()
{
    const storage::AcquisitionComputables& computables = volfileManager().index().computables();
    return widenedRiRange(static_cast<double>(computables.globalRiMinimum().value()),
                          static_cast<double>(computables.globalRiMaximum().value()));
}

void SarnikMainWindow::onFramesChanged()
{
    if (!frameAccessor)
        return;
    try {
        storage::VolFileManager& manager = volfileManager();
        storage::VolArchive* archive = manager.archive();
        if (!archive)
            return;
        const storage::FramesContentMap content = archive->framesContent();
        timeLinePanel->timeLine->onFramesChanged(content);
        timeLinePanel->timePanel->onFramesChanged(content);
        const bool anyFrame = content.size() > 0;
        toggleSaveButtons(anyFrame);
        const storage::AcquisitionIndex& index = manager.index();
        const storage::AcquisitionComputables& computables = index.computables();
        if (computables.hasRi().value())
            toggleStainButtons(anyFrame);
        const bool gpu = Cuda::device() >= 0;
        const bool pending = computables.pendingFrames().size() > 0;
        menus->processPendingAction->setEnabled(gpu && pending);
        menus->processPendingAction->setToolTip(!pending ? tr("No frame of this file waits for processing")
                                                : !gpu   ? tr("Processing needs a graphics card")
                                                         : tr("Process pending frames"));
        const auto [minimum, maximum] = globalRiMinMax();
        if (maximum > minimum) {
            m_postProcessingManager.stainsManager().setGlobalRiMinMax({minimum, maximum});
            if (postProcessingContainer)
                postProcessingContainer->setGlobalRiMinMax(minimum, maximum);
        }
        const float medium = static_cast<float>(index.acquisitionSettings().mountingMediumRI().value());
        if (views->vtkWidget)
            views->vtkWidget->setRIDynamics(maximum < medium ? 0.0 : medium, maximum);
    } catch (const std::exception& e) {
        sarnikuiLogger()->warn("{}:{} The frame list could not be read: {}", ZV_HERE, e.what());
    }
}

void SarnikMainWindow::onSelectedFrameChanged(const storage::FrameDescription& frameDesc)
{
    if (!frameAccessor)
        return;
    const std::int64_t t = toMilliseconds(frameAccessor->time().count());
    timeLinePanel->timeLine->onSelectedFrameChanged(t);
    timeLinePanel->timePanel->onSelectedFrameChanged(t);
    // The caption follows the frame on view, the first of a file opened too.
    if (views->vtkWidget)
        views->vtkWidget->onFrameRequested(t);
    views->imageVisualization->stopStainDrawingMode();
    const bool hasRiVol = frameDesc.hasRiVol().value();
    controls->opacitySlider->setEnabled(hasRiVol);
    controls->edgeSoftnessSlider->setEnabled(hasRiVol);
}

std::optional<int> SarnikMainWindow::frameIndexAt(std::int64_t ms)
{
    const storage::VolArchive* archive = volfileManager().archive();
    if (!archive) {
        sarnikuiLogger()->warn("{}:{} No frame at {} ms: no file is open", ZV_HERE, ms);
        return std::nullopt;
    }
    try {
        return static_cast<int>(archive->frameToIndex(storage::VolArchive::Seconds(ms / 1000.0)));
    } catch (const std::out_of_range&) {
        sarnikuiLogger()->warn("{}:{} No frame at {} ms", ZV_HERE, ms);
        return std::nullopt;
    }
}

void SarnikMainWindow::requestFrame(std::int64_t ms)
{
    if (!frameAccessor)
        return;
    // Frames are found by their exact time: a time of no frame keeps the frame on view.
    if (!frameIndexAt(ms))
        return;
    try {
        frameAccessor->setFrame(duration::seconds(ms / 1000.0));
    } catch (const std::exception& e) {
        sarnikuiLogger()->warn("{}:{} The frame at {} ms could not be selected: {}", ZV_HERE, ms, e.what());
        return;
    }
    if (views->vtkWidget)
        views->vtkWidget->onFrameRequested(ms);
}

void SarnikMainWindow::setMarkerAFromTimeLine(std::int64_t ms)
{
    markerA = ms;
}

void SarnikMainWindow::setMarkerBFromTimeLine(std::int64_t ms)
{
    markerB = ms;
}

void SarnikMainWindow::setMarkerAFromTimePanel(std::int64_t ms)
{
    markerA = ms;
    timeLinePanel->timeLine->assignMarkerA(ms);
}

void SarnikMainWindow::setMarkerBFromTimePanel(std::int64_t ms)
{
    markerB = ms;
    timeLinePanel->timeLine->assignMarkerB(ms);
}

void SarnikMainWindow::onFluoImagesChanged(FluoImagesMap fluoImagesMap)
{
    if (views->fluoAndSphereControls)
        views->fluoAndSphereControls->onNewFluoImagesDisplayed(std::move(fluoImagesMap));
}

void SarnikMainWindow::onNewRIVol(const framedata::RIVol& riVol)
{
    if (!riVol.data())
        return;
    const int n = static_cast<int>(riVol.dims()[0]);
    controls->slicesSlider->setMinMaxValues(1 - n / 2, n / 2);
    stainPanel->panelView->setRIRange(static_cast<double>(riVol.annotations().minRIValue().value()),
                                      static_cast<double>(riVol.annotations().maxRIValue().value()));
}

void SarnikMainWindow::onNewStainedRIPlane(framedata::StainedRIPlane stainedPlane)
{
    // A plane still under way when the file closed would show the closed file again.
    if (!frameAccessor)
        return;
    hideLogoImage();
    whiteLightUI->setViewerVisible(false);
    views->imageVisualization->show();
    const int depth = stainedPlane.annotations().depth().value();
    const int z = stainedPlane.annotations().z().value();
    views->imageVisualization->newStainedRIPlane(std::move(stainedPlane));
    if (depth == 1) {
        currentSlice = 0;
        controls->slicesSlider->setValue(0);
        controls->slicesSlider->setEnabled(false);
        return;
    }
    const int slice = z - depth / 2 + 1;
    currentSlice = slice;
    // The range of this plane's volume, before any slice of it is asked for.
    controls->slicesSlider->setMinMaxValues(1 - depth / 2, depth / 2);
    controls->slicesSlider->setValue(slice);
    controls->slicesSlider->setEnabled(true);
    // The post-processing display counts its slices from a fixed base, not from the middle of
    // this volume: it is given the plane's own index.
    if (postProcessingContainer)
        emit postProcessingContainer->zSliceChanged(z - postprocessing::DisplayRI::BASE_SLICE);
}

void SarnikMainWindow::onNewStainedRIVol(framedata::StainedRIVol stainedVol)
{
    // As for the planes: nothing of a closed file comes back into the 3D view.
    if (!frameAccessor)
        return;
    NewStainsManager& stains = m_postProcessingManager.stainsManager();
    if (stains.skipRiChain() || stains.mode() == NewStainsManager::Mode::RI)
        return;
    const annotations::VolumeAnnotations& annotations = stainedVol.annotations();
    const double riMin = static_cast<double>(annotations.minRIValue().value());
    const double riMax = static_cast<double>(annotations.maxRIValue().value());
    const double gradMin = annotations.minRIGradientValue().value();
    const double gradMax = annotations.maxRIGradientValue().value();
    if (views->vtkWidget)
        views->vtkWidget->onNewVolume(std::move(stainedVol));
    stainPanel->panelView->setRanges(riMin, riMax - riMin, gradMin, gradMax - gradMin);
}

void SarnikMainWindow::set_z_slice(int planes)
{
    NewStainsManager& stains = m_postProcessingManager.stainsManager();
    const int n = stains.numberOfSlices();
    const int c = stains.currentZ();
    stains.setZSlice(zSliceOffset(planes, n, c));
}

void SarnikMainWindow::setColorMap(const ColorMap* func)
{
    if (func == colorMap)
        return;
    colorMap = func;
    m_postProcessingManager.stainsManager().setColorMap(func);
    if (postProcessingContainer)
        postProcessingContainer->setColorMap(func);
    if (views->vtkWidget)
        views->vtkWidget->setColorMap(func);
}

// ---- pending frames ---------------------------------------------------------------------------

void SarnikMainWindow::process_pending_frames(bool ask, std::function<void()> onDone, int from, int to,
                                              bool acquisitionFinished)
{
    if (m_acquisitionApi.acquiringState()->active())
        throwLoggedLogicError(fmt::format("{}:{} this should not be called while an acquisition is running", ZV_HERE),
                              "this should not be called while an acquisition is running", 4);
    const auto pending = [this, from, to] {
        storage::VolArchive* archive = volfileManager().archive();
        return archive ? archive->pendingFrames(from, to) : std::vector<std::chrono::duration<double>>();
    };
    const auto finish = [&onDone] {
        if (onDone)
            onDone();
    };
    std::vector<std::chrono::duration<double>> frames = pending();
    if (frames.empty()) {
        finish();
        return;
    }
    int count = static_cast<int>(frames.size());
    const boost::filesystem::path file = volfileManager().filename();
    if (ask) {
        const int answer = m_userFeedback.showMessageBox(
            QMessageBox::Question, tr("Process pending frames"),
            tr("%1 frames are not processed yet.\nDo you want to process them now?").arg(count), QString(),
            {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Yes);
        if (answer != QMessageBox::Yes) {
            finish();
            return;
        }
        // The question served events: the file may have been closed or replaced, an acquisition
        // started, or frames reconstructed meanwhile. What follows belonged to the file asked about.
        if (!volfileManager().isOpen() || volfileManager().filename() != file) {
            sarnikuiLogger()->info("{}:{} {} was closed while its pending frames were asked about", ZV_HERE,
                                   file.string());
            return;
        }
        if (m_acquisitionApi.acquiringState()->active()) {
            sarnikuiLogger()->info("{}:{} An acquisition started while the pending frames were asked about", ZV_HERE);
            return;
        }
        frames = pending();
        if (frames.empty()) {
            finish();
            return;
        }
        count = static_cast<int>(frames.size());
    }
    acquisition::OfflineReconstructionState* state = m_acquisitionApi.offlineReconstructionState();
    // A start the interface would refuse never finishes: no dialog is left waiting for it.
    if (!state->canReconstruct()) {
        sarnikuiLogger()->warn("{}:{} {} pending frames, but the reconstruction cannot start", ZV_HERE, count);
        finish();
        return;
    }
    QString message = tr("Process %1 pending frames").arg(count);
    if (acquisitionFinished)
        message = tr("Acquisition Finished. ") + message;
    const QString title = tr("Pending frames reconstruction");

    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    const QFutureWatcher<bool>* watcher = &state->watcher();
    connections->push_back(
        connect(watcher, &QFutureWatcherBase::finished, &m_userFeedback, [this, onDone, connections, file] {
            for (const QMetaObject::Connection& connection : *connections)
                disconnect(connection);
            m_userFeedback.hideProgress(ZVProgressDialog::PendingFrames);
            // A close (or the load of another file) cancelled the run: there is nothing left to
            // save, and what was to follow belonged to the file that went.
            if (!volfileManager().isOpen() || volfileManager().filename() != file) {
                sarnikuiLogger()->info("{}:{} {} was closed during its pending frames' run: nothing is saved", ZV_HERE,
                                       file.string());
                return;
            }
            try {
                saveUtils->save(onDone);
            } catch (const std::exception& e) {
                sarnikuiLogger()->error("{}:{} The reconstructed frames were not saved: {}", ZV_HERE, e.what());
                if (onDone)
                    onDone();
            }
        }));
    connections->push_back(
        connect(watcher, &QFutureWatcherBase::progressValueChanged, &m_userFeedback, [this, title, message](int value) {
            m_userFeedback.updateProgress(ZVProgressDialog::PendingFrames, value, title, message, true);
        }));
    connections->push_back(connect(this, &SarnikMainWindow::abort, state, [this, state, title] {
        state->cancel();
        m_userFeedback.hideProgress(ZVProgressDialog::PendingFrames);
        m_userFeedback.showProgress(ZVProgressDialog::PendingFrames, title, tr("Cancelling..."), false, 0, true, false);
    }));
    m_userFeedback.showProgress(ZVProgressDialog::PendingFrames, title, message, true, 0, true, false);
    m_acquisitionApi.startOfflineReconstruction(frames);
}

void SarnikMainWindow::onFrameReconstructionRequest(std::int64_t frame)
{
    if (m_acquisitionApi.acquiringState()->active())
        return;
    const std::optional<int> index = frameIndexAt(frame);
    if (!index)
        return;
    process_pending_frames(
        false, [] {}, *index, *index, false);
}

void SarnikMainWindow::progressAbort(const ZVProgressDialog::Type& type)
{
    if (type == ZVProgressDialog::Calibration)
        emit calibrationAbort();
    else
        emit abort();
}

// ---- saving and exporting ---------------------------------------------------------------------

std::pair<int, int> SarnikMainWindow::markerRange()
{
    if (markerA >= 0 && markerB >= 0 && markerA < markerB) {
        const std::optional<int> first = frameIndexAt(markerA);
        const std::optional<int> last = frameIndexAt(markerB);
        if (first && last)
            return {*first, *last};
    }
    return {0, -1};
}

void SarnikMainWindow::save3D()
{
    if (!volfileManager().isOpen() || !frameAccessor)
        throwLoggedLogicError(
            fmt::format("{}:{} SarnikMainWindow::save3D() called without any volume present", ZV_HERE),
            "SarnikMainWindow::save3D() called without any volume present", 4);
    const int frame = static_cast<int>(frameAccessorRef().frameNo());
    export_core::VolOptions options(frame, frame, 1);
    const QString chosen = QFileDialog::getSaveFileName(nullptr, tr("File to save"),
                                                        settings.getPathFromSettings(QStringLiteral("saveVB3D")),
                                                        tr("Volume files (*.vol)"));
    options.outputFile = pathFromQString(chosen);
    if (options.outputFile.empty())
        return;
    settings.setPathToSettings(QStringLiteral("saveVB3D"), chosen);
    process_pending_frames(
        false,
        [this, options]() mutable {
            export_core::VolOptions copy(options);
            runExportProcess(copy, true);
        },
        options.firstFrame, options.lastFrame, false);
}

void SarnikMainWindow::save4D()
{
    save4D(true);
}

void SarnikMainWindow::save4D(bool)
{
    if (!volfileManager().isOpen())
        throwLoggedLogicError(
            fmt::format("{}:{} SarnikMainWindow::save4D() called without any volume present", ZV_HERE),
            "SarnikMainWindow::save4D() called without any volume present", 4);
    const auto [first, last] = markerRange();
    export_core::VolOptions options(first, last, 1);
    sarnikuiLogger()->debug("{}:{} Option startFrame={}", ZV_HERE, first);
    sarnikuiLogger()->debug("{}:{} Option endFrame={}", ZV_HERE, last);
    options.includeHolograms = appConfig::UserConfig::getInstance()->saveHolograms();
    const QString chosen = QFileDialog::getSaveFileName(nullptr, tr("File to save"),
                                                        settings.getPathFromSettings(QStringLiteral("saveVB4D")),
                                                        tr("Volume files (*.vol)"));
    options.outputFile = pathFromQString(chosen);
    if (options.outputFile.empty())
        return;
    settings.setPathToSettings(QStringLiteral("saveVB4D"), chosen);
    process_pending_frames(
        true,
        [this, options]() mutable {
            export_core::VolOptions copy(options);
            runExportProcess(copy, true);
        },
        first, last, false);
}

void SarnikMainWindow::runExportProcess(export_core::BaseOptions& options)
{
    runExportProcess(options, false);
}

void SarnikMainWindow::runExportProcess(export_core::BaseOptions& options, bool reloadAtTheEnd)
{
    auto* volOptions = dynamic_cast<export_core::VolOptions*>(&options);
    if (volOptions) {
        boost::system::error_code error;
        const boost::filesystem::path open = volfileManager().filename();
        if (!open.empty() && boost::filesystem::exists(volOptions->outputFile, error)
            && boost::filesystem::equivalent(volOptions->outputFile, open, error) && !error) {
            m_userFeedback.showWarning(
                tr("Error"),
                tr("You can't export to the file %1, because it's the file that's currently opened.")
                    .arg(pathText(volOptions->outputFile)),
                QString(), QMessageBox::Ok);
            return;
        }
    }
    if (auto* rendering = dynamic_cast<export_core::_3DRenderingOptions*>(&options); rendering && views->vtkWidget)
        rendering->renderingParams = views->vtkWidget->renderingParams();

    std::shared_ptr<export_core::Api::ProcessAndGuard> run;
    try {
        run = m_exportApi.doExport(options);
    } catch (const std::exception& e) {
        sarnikuiLogger()->error("{}:{} The export did not start: {}", ZV_HERE, e.what());
        m_userFeedback.showWarning(tr("Export error"), tr("Sarnik was not able to export the file."), QString(),
                                   QMessageBox::Ok);
        return;
    }
    export_core::Process* process = run->process.get();

    // The warning waits in its own event: shown inside the process's error, its modal loop would
    // end the run (the watcher below lets the process go) while the process is still handling
    // the event that carries the error.
    connect(
        process, &export_core::Process::error, this,
        [this](const std::exception&) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_userFeedback.showWarning(tr("Export error"), tr("Sarnik was not able to export the file."),
                                               QString(), QMessageBox::Ok);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);

    auto* progress = new QProgressDialog(this, Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    progress->setRange(0, 100);
    connect(process, &export_core::Process::progress, progress, &QProgressDialog::setValue);
    connect(progress, &QProgressDialog::canceled, process, &export_core::Process::cancel);
    connect(process, &export_core::Process::finished, progress, &QObject::deleteLater);
    QPointer<QProgressDialog> progressGuard(progress);
    connect(process, &export_core::Process::finalizing, this, [this, process, progressGuard] {
        if (progressGuard)
            progressGuard->deleteLater();
        auto* finalizing = new QProgressDialog(tr("Finalizing...\nThis may take a long time. Please wait."), QString(),
                                               0, 0, this, Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
        finalizing->setCancelButton(nullptr);
        finalizing->setModal(true);
        connect(process, &export_core::Process::finished, finalizing, &QObject::deleteLater);
    });
    progress->setLabelText(tr("Exporting data..."));
    progress->show();

    // The export started in doExport, so its finished may have come before any connection made
    // here: the run ends on this thread once the export function has returned, which a watcher
    // of its future sees even when that happened already, and the process tells the outcome then.
    std::optional<boost::filesystem::path> reopen;
    if (volOptions && reloadAtTheEnd)
        reopen = volOptions->outputFile;
    auto* ended = new QFutureWatcher<void>(this);
    connect(ended, &QFutureWatcherBase::finished, this, [this, ended, run, reopen, progressGuard]() mutable {
        ended->deleteLater();
        if (progressGuard)
            progressGuard->deleteLater();
        const bool succeeded = run->process->outcome().value_or(false);
        // Posted after what the process posted itself, so error and finalizing still arrive.
        run->process.release()->deleteLater();
        run.reset();
        if (!succeeded || !reopen)
            return;
        // Save, wait, close, load, all on this thread; the save is awaited without blocking.
        const boost::filesystem::path target = *reopen;
        if (m_coordinator.mode() == storage::OpenedFilesCoordinator::Mode::NO_FILE) {
            m_coordinator.requestLoad(target);
            return;
        }
        auto* saved = new QFutureWatcher<void>(this);
        connect(saved, &QFutureWatcherBase::finished, this, [this, saved, target] {
            saved->deleteLater();
            m_coordinator.close(false);
            m_coordinator.requestLoad(target);
        });
        saved->setFuture(m_coordinator.save());
    });
    const QList<QFuture<void>> futures = run->guard.futures();
    if (futures.isEmpty())
        ended->setFuture(QtFuture::makeReadyFuture());
    else
        ended->setFuture(futures.first());
}

void SarnikMainWindow::openExportDialog()
{
    if (!volfileManager().isOpen() || !frameAccessor)
        throwLoggedLogicError(
            fmt::format("{}:{} SarnikMainWindow::openExportDialog() called without any volume present", ZV_HERE),
            "SarnikMainWindow::openExportDialog() called without any volume present", 4);
    const int current = static_cast<int>(frameAccessorRef().frameNo());
    std::pair<int, int> range{current, current};
    if (markerA >= 0 && markerB >= 0 && markerA < markerB) {
        const auto [first, last] = markerRange();
        if (last >= 0)
            range = {first, last};
    }
    if (!views->vtkWidget)
        return;
    auto* wizard = new export_core::gui::ExportWizard(m_coordinator, m_postProcessingManager, current, range,
                                                      views->vtkWidget->renderingParams());
    connect(wizard, &QDialog::finished, wizard, &QObject::deleteLater);
    wizard->setModal(true);
    wizard->show();
}

QString SarnikMainWindow::screenshotFileName(const QString& chosen)
{
    if (chosen.contains(QStringLiteral(".png"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QStringLiteral(".png");
}

void SarnikMainWindow::saveScreenshot(const char* key, bool view2D)
{
    const QString keyText = QString::fromLatin1(key);
    const QString chosen = QFileDialog::getSaveFileName(
        this, tr("Save ScreenShot"), settings.getPathFromSettings(keyText), tr("Image files (*.png);;All files (*.*)"));
    if (chosen.isNull())
        return;
    settings.setPathToSettings(keyText, chosen);
    const QString file = screenshotFileName(chosen);
    if (view2D) {
        if (whiteLightUI->isWhiteLightActive())
            whiteLightUI->saveImage(file);
        else
            views->imageVisualization->grabImage().save(file);
    } else if (views->vtkWidget) {
        views->vtkWidget->saveScreenShot(file);
    }
}

void SarnikMainWindow::savePrintScreen2D()
{
    saveScreenshot("saveScreen2D", true);
}

void SarnikMainWindow::saveScreen3D()
{
    saveScreenshot("saveScreen3D", false);
}

void SarnikMainWindow::record3D()
{
    if (recording3D) {
        recording3D = false;
        views->record3DButton->setIcon(QIcon(QStringLiteral(":/gfx/record3D")));
        emit saveMovie3D(false, QString());
        return;
    }
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Save Movie"),
                                                        settings.getPathFromSettings(QStringLiteral("saveVideo3D")),
                                                        tr("Image files (*.avi);;All files (*.*)"));
    if (chosen.isNull())
        return;
    settings.setPathToSettings(QStringLiteral("saveVideo3D"), chosen);
    recording3D = true;
    QString file = chosen;
    if (!file.contains(QStringLiteral(".avi"), Qt::CaseInsensitive))
        file += QStringLiteral(".avi");
    views->record3DButton->setIcon(QIcon(QStringLiteral(":/gfx/recording")));
    emit saveMovie3D(true, file);
}

void SarnikMainWindow::openSaveMenu()
{
    menus->saveMenu->popup(QCursor::pos());
}

} // namespace zv::sarnikui
