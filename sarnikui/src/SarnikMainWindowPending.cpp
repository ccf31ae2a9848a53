// The acquisition main window's pending frames: the open file's frames reconstructed through the
// acquisition interface's offline reconstruction, then saved.

#include "SarnikMainWindow_P.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/auxiliary/SaveUtils.h"

#include <acquisition/Api.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/OfflineReconstructionState.h>
#include <logging/Logger.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <zvtools/TState.h>

#include <QFutureWatcher>
#include <QMessageBox>

#include <stdexcept>

namespace zv::sarnikui {

// ---- pending frames ---------------------------------------------------------------------------

void SarnikMainWindow::process_pending_frames(bool ask, std::function<void()> onDone, int from, int to,
                                              bool acquisitionFinished)
{
    // An active acquisition is a caller error here: the call throws before anything is shown and
    // onDone is never run. Callers that can be reached during an acquisition have to check first,
    // as onFrameReconstructionRequest does.
    if (m_acquisitionApi.acquiringState()->active())
        throwLoggedLogicError(fmt::format("{}:{} this should not be called while an acquisition is running", ZV_HERE),
                              "this should not be called while an acquisition is running", 4);
    // Evaluated afresh at every call, because the list is needed a second time after the question.
    // Without an archive the result is an empty list, which takes the same path as a file with
    // nothing pending.
    const auto pending = [this, from, to] {
        storage::VolArchive* archive = volfileManager().archive();
        return archive ? archive->pendingFrames(from, to) : std::vector<std::chrono::duration<double>>();
    };
    // Holds onDone by reference, so it may be called only before this function returns. The
    // watcher's handler below outlives the call and therefore captures its own copy.
    const auto finish = [&onDone] {
        if (onDone)
            onDone();
    };
    std::vector<std::chrono::duration<double>> frames = pending();
    // With nothing pending the continuation runs at once, inside this call. An export of frames
    // that are all reconstructed thus starts without any reconstruction dialog.
    if (frames.empty()) {
        finish();
        return;
    }
    int count = static_cast<int>(frames.size());
    // Kept as the identity of the file, to be compared after each point where events may have
    // closed or replaced it.
    const boost::filesystem::path file = volfileManager().filename();
    if (ask) {
        const int answer = m_userFeedback.showMessageBox(
            QMessageBox::Question, tr("Process pending frames"),
            tr("%1 frames are not processed yet.\nDo you want to process them now?").arg(count), QString(),
            {QMessageBox::Yes, QMessageBox::No}, QMessageBox::Yes);
        // Declining skips the reconstruction, not the follow-up: onDone still runs, so a save goes
        // ahead with the frames as they are.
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
            // Returns without finish(), unlike the refusals around it: what was to follow is
            // dropped, not run beside the acquisition.
            return;
        }
        // The first list may be stale by now. If 12 frames were asked about and 5 are still
        // pending, the run gets those 5 and the progress text says 5.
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

    // Shared, because the finished handler is created before the list is filled: its copy of the
    // pointer later sees all three connections, its own included. A vector captured by value would
    // still be empty.
    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    const QFutureWatcher<bool>* watcher = &state->watcher();
    connections->push_back(
        connect(watcher, &QFutureWatcherBase::finished, &m_userFeedback, [this, onDone, connections, file] {
            // The watcher belongs to the state and serves later runs too. Left connected, these
            // handlers would fire again then and repeat this run's onDone. They go first, since
            // the save or onDone below may lead to another run.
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
                // From here the save is in charge of onDone. This handler calls it itself only
                // when the save throws, so that the follow-up isn't lost with the failure.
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
    // Reached through progressAbort. The cancel leaves the handlers connected, and the box is
    // replaced by one without progress that stays until the finished handler hides it. That
    // handler doesn't ask whether the run was cancelled: with the same file still open it saves
    // and goes on to onDone.
    connections->push_back(connect(this, &SarnikMainWindow::abort, state, [this, state, title] {
        state->cancel();
        m_userFeedback.hideProgress(ZVProgressDialog::PendingFrames);
        m_userFeedback.showProgress(ZVProgressDialog::PendingFrames, title, tr("Cancelling..."), false, 0, true, false);
    }));
    // Dialog and connections are in place before the start, so no signal of the run can come too
    // early for them.
    m_userFeedback.showProgress(ZVProgressDialog::PendingFrames, title, message, true, 0, true, false);
    m_acquisitionApi.startOfflineReconstruction(frames);
}

void SarnikMainWindow::onFrameReconstructionRequest(std::int64_t frame)
{
    // Returns quietly, where process_pending_frames would throw for the same state.
    if (m_acquisitionApi.acquiringState()->active())
        return;
    // The request carries a frame number while process_pending_frames works on indexes. A number
    // without an index is ignored.
    const std::optional<int> index = frameIndexAt(frame);
    if (!index)
        return;
    // The same index at both ends limits the run to one frame. If that frame is no longer pending,
    // the call ends without a dialog.
    process_pending_frames(
        false, [] {}, *index, *index, false);
}

void SarnikMainWindow::progressAbort(const ZVProgressDialog::Type& type)
{
    // The abort signal is what cancels a pending frames run, so a calibration has a signal of its
    // own. All other progress types share abort.
    if (type == ZVProgressDialog::Calibration)
        emit calibrationAbort();
    else
        emit abort();
}

} // namespace zv::sarnikui
