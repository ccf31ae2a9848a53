// The acquisition main window's open file: loading it by its three roads (the open action, a
// drop, the executable's open road) and what the window does when it loads and closes.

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
#include "sarnikui/widgets/QTimePanel.h"
#include "sarnikui/widgets/QVTKImageWidget.h"

#include <acquisition/Api.h>
#include <acquisition/state/AcquisitionState.h>
#include <api/PostProcessingManager.h>
#include <api/StainsFile.h>
#include <definitions/fluo/FluoChannel.h>
#include <foundation/CallOn.h>
#include <foundation/PathUtils.h>
#include <gui/QInteractiveSlider.h>
#include <logging/Logger.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>
#include <zvtools/TState.h>

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QTextStream>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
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

} // namespace

QString pathText(const boost::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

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
    // to open ends it through the manager, and so does a load that ended without its word. The
    // load's end is watched from this thread (the pool's thread finishes its future), and told
    // here, where the continuation is attached.
    const QFuture<bool> loading = m_coordinator.requestLoad(path);
    firstOf(std::nullopt, loading).then(dialog, [loadEnded, loading](std::size_t) {
        if (loading.isCanceled() || loading.resultCount() == 0 || !loading.result())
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
    m_damageTold = false;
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

} // namespace zv::sarnikui
