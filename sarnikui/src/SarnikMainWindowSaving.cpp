// The acquisition main window's saves and exports: frames and ranges of the open file saved as
// volume files, the export wizard, the pictures and the movie of the views.

#include "SarnikMainWindow_P.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/auxiliary/WhiteLightUI.h"
#include "sarnikui/widgets/QImageVisualization.h"
#include "sarnikui/widgets/QVTKImageWidget.h"

#include <definitions/sarnik/appsettings.h>
#include <export_core/ExportApi.h>
#include <export_core/ExportOptions.h>
#include <export_core/ExportProcess.h>
#include <exportwizard/ExportWizard.h>
#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>

#include <QCursor>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QToolButton>

#include <boost/filesystem.hpp>

#include <stdexcept>

namespace zv::sarnikui {

// ---- saving and exporting ---------------------------------------------------------------------

std::pair<int, int> SarnikMainWindow::markerRange()
{
    // A negative marker counts as not set, and the first must lie strictly before the second: 10
    // and 20 give a range, 20 and 10 or twice 10 don't. The markers are frame numbers, the result
    // holds their indexes, and both must be found.
    if (markerA >= 0 && markerB >= 0 && markerA < markerB) {
        const std::optional<int> first = frameIndexAt(markerA);
        const std::optional<int> last = frameIndexAt(markerB);
        if (first && last)
            return {*first, *last};
    }
    // A last below the first stands for "no marked range". openExportDialog tests for it with last
    // >= 0, while save4D passes the pair on unchanged.
    return {0, -1};
}

// Saves the current frame as a volume file of its own: choose the file, reconstruct the frame if
// it is pending, export, then open the result.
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
    // A cancelled dialog ends up as an empty path. It is tested before the settings are written,
    // so cancelling keeps the folder remembered last.
    options.outputFile = pathFromQString(chosen);
    if (options.outputFile.empty())
        return;
    settings.setPathToSettings(QStringLiteral("saveVB3D"), chosen);
    // No question is asked for a single frame. The options are captured by value because the
    // lambda may run long after this function has returned, once the reconstruction and its save
    // are over.
    process_pending_frames(
        false,
        [this, options]() mutable {
            // runExportProcess takes a reference it may write through, so it gets a copy and the
            // captured options stay as they were chosen.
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
    // Without a valid pair of markers this is {0, -1}, which goes as it is into both the options
    // and the search for pending frames.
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
    // Here the user is asked first, as many frames may be pending. A "No" still exports. If the
    // file is closed or an acquisition starts during the question, the lambda is never called and
    // nothing is written.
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

// Runs one export without blocking the window. doExport starts it, signals of the process drive
// the dialogs, and a watcher on the run's future does the cleanup and, for a volume file with
// reloadAtTheEnd, opens the result. The options need to live only as long as this call as far as
// this function's own later steps go: the target path is copied for them.
void SarnikMainWindow::runExportProcess(export_core::BaseOptions& options, bool reloadAtTheEnd)
{
    // The pointer form of the cast gives null for other kinds of options, which then skip both the
    // check of the target and the reload.
    auto* volOptions = dynamic_cast<export_core::VolOptions*>(&options);
    if (volOptions) {
        // equivalent compares the files themselves, so another spelling of the path or a link to
        // the open file is caught too. exists comes first because a target not yet written can't
        // be compared. The error code keeps both calls from throwing, and a failed comparison
        // doesn't stop the export.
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
    // Taken from the view at the moment of export, so the rendering matches what is on screen.
    // Without the view the options keep their own parameters.
    if (auto* rendering = dynamic_cast<export_core::_3DRenderingOptions*>(&options); rendering && views->vtkWidget)
        rendering->renderingParams = views->vtkWidget->renderingParams();

    // Shared with the ended handler below, whose copy keeps the process and its guard alive after
    // this function has returned.
    std::shared_ptr<export_core::Api::ProcessAndGuard> run;
    try {
        // A throw here means there is no run: the warning is shown before any dialog or watcher
        // exists, so nothing has to be undone.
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
            // The direct connection handles the exception while its reference is still valid,
            // possibly on the thread that emits it. Posting to the window moves the message box to
            // the window's thread, and the exception itself isn't carried along.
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
    // The dialog can be deleted from several places: the process's finished, finalizing and the
    // ended handler. The guarded pointer turns null once it is gone, so the later ones skip it.
    QPointer<QProgressDialog> progressGuard(progress);
    connect(process, &export_core::Process::finalizing, this, [this, process, progressGuard] {
        if (progressGuard)
            progressGuard->deleteLater();
        // A range from 0 to 0 makes Qt show a busy indicator instead of a percentage. With no
        // cancel button the user can't stop this last stage.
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
    // Stays empty for other exports and for runs without reload, which makes the ended handler
    // stop after its cleanup.
    if (volOptions && reloadAtTheEnd)
        reopen = volOptions->outputFile;
    auto* ended = new QFutureWatcher<void>(this);
    // Mutable, because the handler gives up its captured run: it releases the process and resets
    // the pointer.
    connect(ended, &QFutureWatcherBase::finished, this, [this, ended, run, reopen, progressGuard]() mutable {
        ended->deleteLater();
        if (progressGuard)
            progressGuard->deleteLater();
        // A process that reports no outcome counts as failed, so its target is never loaded.
        const bool succeeded = run->process->outcome().value_or(false);
        // Posted after what the process posted itself, so error and finalizing still arrive.
        run->process.release()->deleteLater();
        // The process was taken out of its owner just before. Otherwise dropping the run here
        // could destroy it at once, with its posted events undelivered.
        run.reset();
        if (!succeeded || !reopen)
            return;
        // Save, wait, close, load, all on this thread; the save is awaited without blocking.
        const boost::filesystem::path target = *reopen;
        // With no file open there is nothing to save or close, so the result is loaded directly.
        if (m_coordinator.mode() == storage::OpenedFilesCoordinator::Mode::NO_FILE) {
            m_coordinator.requestLoad(target);
            return;
        }
        // The current file is closed only when its save has ended. The watcher deletes itself in
        // its handler, and the target is captured by value since the ended handler is long over by
        // then.
        auto* saved = new QFutureWatcher<void>(this);
        connect(saved, &QFutureWatcherBase::finished, this, [this, saved, target] {
            saved->deleteLater();
            m_coordinator.close(false);
            m_coordinator.requestLoad(target);
        });
        // Set after the connection, so that a save that finishes at once is still noticed.
        saved->setFuture(m_coordinator.save());
    });
    const QList<QFuture<void>> futures = run->guard.futures();
    // An empty list means there is nothing left to wait for. A future that is already finished
    // sends this case through the same handler, so cleanup and reload are written once.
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
    // The current frame is the default range. Valid markers replace it: with the current frame at
    // 7 and markers whose indexes are 10 and 20, the wizard opens with 10 to 20.
    const int current = static_cast<int>(frameAccessorRef().frameNo());
    std::pair<int, int> range{current, current};
    if (markerA >= 0 && markerB >= 0 && markerA < markerB) {
        const auto [first, last] = markerRange();
        if (last >= 0)
            range = {first, last};
    }
    // The wizard is given the view's rendering parameters, so without the view it isn't opened at
    // all.
    if (!views->vtkWidget)
        return;
    // Shown modal but not executed, so this function returns while the wizard is open. It has to
    // live on the heap and is deleted once it reports finished.
    auto* wizard = new export_core::gui::ExportWizard(m_coordinator, m_postProcessingManager, current, range,
                                                      views->vtkWidget->renderingParams());
    connect(wizard, &QDialog::finished, wizard, &QObject::deleteLater);
    wizard->setModal(true);
    wizard->show();
}

QString SarnikMainWindow::screenshotFileName(const QString& chosen)
{
    // The test ignores case: "shot" becomes "shot.png", "shot.PNG" is kept, and "shot.jpg" becomes
    // "shot.jpg.png".
    if (chosen.contains(QStringLiteral(".png"), Qt::CaseInsensitive))
        return chosen;
    return chosen + QStringLiteral(".png");
}

// Shared by the 2D and 3D screenshots. The key selects the settings entry, so each kind remembers
// its own last path.
void SarnikMainWindow::saveScreenshot(const char* key, bool view2D)
{
    const QString keyText = QString::fromLatin1(key);
    const QString chosen = QFileDialog::getSaveFileName(
        this, tr("Save ScreenShot"), settings.getPathFromSettings(keyText), tr("Image files (*.png);;All files (*.*)"));
    // Qt returns a null string when the dialog is cancelled. The remembered path is then left
    // alone.
    if (chosen.isNull())
        return;
    settings.setPathToSettings(keyText, chosen);
    const QString file = screenshotFileName(chosen);
    if (view2D) {
        // While white light is active its own image is saved, otherwise the picture grabbed from
        // the 2D view.
        if (whiteLightUI->isWhiteLightActive())
            whiteLightUI->saveImage(file);
        else
            views->imageVisualization->grabImage().save(file);
    } else if (views->vtkWidget) {
        // Reached only with a 3D view present. Without one the path has been remembered but no
        // file is written.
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

// Works as a toggle on recording3D: one call asks for a file and starts the movie, the next one
// stops it without a dialog.
void SarnikMainWindow::record3D()
{
    if (recording3D) {
        // The flag and the labels change before the signal goes out, here and at the start, so
        // slots connected directly already find the new state. The file name is empty because
        // stopping needs none.
        showRecording(false);
        emit saveMovie3D(false, QString());
        return;
    }
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Save Movie"),
                                                        settings.getPathFromSettings(QStringLiteral("saveVideo3D")),
                                                        tr("Movie files (*.avi);;All files (*.*)"));
    if (chosen.isNull())
        return;
    settings.setPathToSettings(QStringLiteral("saveVideo3D"), chosen);
    QString file = chosen;
    // As with the screenshots, "clip" becomes "clip.avi" and "clip.AVI" stays. The settings keep
    // the name as it was chosen.
    if (!file.contains(QStringLiteral(".avi"), Qt::CaseInsensitive))
        file += QStringLiteral(".avi");
    showRecording(true);
    emit saveMovie3D(true, file);
}

void SarnikMainWindow::showRecording(bool recording)
{
    // The flag is set together with the button and the menu entry, so that they agree on whether
    // the next click starts or stops. Change the recording state through this method, not by
    // setting the flag alone.
    recording3D = recording;
    views->record3DButton->setIcon(
        QIcon(recording ? QStringLiteral(":/gfx/recording") : QStringLiteral(":/gfx/record3D")));
    views->record3DButton->setToolTip(recording ? tr("Recording: click to stop the movie") : tr("Record Movie"));
    menus->recordMovieAction->setText(recording ? tr("Stop Recording Movie") : tr("Record Movie"));
    // The bar is a window of its own over the view: the file dialog's end raised the main window,
    // which would cover it without a window manager to keep it above.
    views->bar3D->raise();
}

void SarnikMainWindow::openSaveMenu()
{
    // popup returns at once, without waiting for a choice; the menu's actions do the rest.
    menus->saveMenu->popup(QCursor::pos());
}

} // namespace zv::sarnikui
