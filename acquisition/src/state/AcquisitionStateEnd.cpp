// The acquisition state's end: the run finished, saved and reported, or ended by a failed write.

#include "AcquisitionStatePrivate.h"

#include <devices/Morvane.h>

#include <framestore/IImageDispatcher.h>
#include <logging/Logger.h>
#include <zvtools/Callbacks.h>

namespace zv::acquisition {

// ---- the end ----------------------------------------------------------------------------------

void AcquisitionState::Pimpl::onFinishing()
{
    // A write failed already: "storageFailing" is on its way and ends the run.
    if (!storageFailureText.empty())
        return;
    if (concurrentWrites == 0 && !pipeline->isProcessing()) {
        finalStep();
        return;
    }
    pipeline->stopProcessingHolograms();
    auto holder = std::make_shared<QMetaObject::Connection>();
    *holder = connect(this, &Pimpl::concurrentWriteNumberChanged, this, [this, holder](int count) {
        // A failed write takes the run to "storageFailing", which waits for the writes itself.
        if (storageFailed || !storageFailureText.empty()) {
            QObject::disconnect(*holder);
            return;
        }
        const bool processing = pipeline && pipeline->isProcessing();
        log()->debug("{}:{} AcquisitionFinishing - n{} - processing={}", ZV_HERE, count, processing);
        if (count == 0 && !processing) {
            QObject::disconnect(*holder);
            finalStep();
        }
    });
    emit owner->acquisitionFinishing();
}

void AcquisitionState::Pimpl::finalStep()
{
    // The save runs this thread's events: a failure met meanwhile closes the file once it is over.
    savingFile = true;
    dispatcher.finish(false);
    savingFile = false;
    if (closeAfterSave) {
        closeAfterSave = false;
        dispatcher.finish(true);
    }
    // A save that failed (told as writeError meanwhile) ends the run in "storageFailure", the
    // record left unfinished so that the file is offered for recovery.
    const bool saved = storageFailureText.empty();
    if (saved) {
        lastAcquisition.markAcquisitionFinished();
        emit acquisitionFinished();
    }
    if (firstLocationInWell && !aborted)
        microscope.stageMoveToPark();
}

void AcquisitionState::Pimpl::onStorageFailing()
{
    storageFailed = true;
    if (storageFailureText.empty())
        storageFailureText = "A write to storage failed";
    if (procedure)
        procedure->stop();
    if (pipeline)
        pipeline->stopProcessingHolograms();
    // The file is closed once every write handed out has ended: a write still under way may be
    // one the store acknowledges, which the closing must not cut off.
    if (concurrentWrites == 0) {
        emit writesSettled();
        return;
    }
    auto holder = std::make_shared<QMetaObject::Connection>();
    *holder = connect(this, &Pimpl::concurrentWriteNumberChanged, this, [this, holder](int count) {
        if (count != 0)
            return;
        QObject::disconnect(*holder);
        emit writesSettled();
    });
}

void AcquisitionState::Pimpl::onStorageFailure()
{
    if (savingFile)
        closeAfterSave = true;
    else
        dispatcher.finish(true);
    warnOfStorageFailure();
}

void AcquisitionState::Pimpl::warnOfStorageFailure()
{
    log()->error("{}:{} The acquisition ends on a storage failure: {}", ZV_HERE, storageFailureText);
    callbacks.warn("Error while trying to save acquisition data",
                   "You may be out of disk space, the file may be open in an other program or maybe even destroyed. "
                   "\n\nThe acquisition was terminated and the acquisition file has been closed.",
                   "", zv::Callbacks::Close);
}

void AcquisitionState::Pimpl::closeAfterCalibrationEnd()
{
    dispatcher.finish(true);
    lastAcquisition.markAcquisitionFinished();
}

void AcquisitionState::Pimpl::reportEnd()
{
    emit owner->acquisitionFinished();
    if (aborted || refused || storageFailed) {
        emit owner->acquisitionAbortedSkipOfflineReconstruction();
    } else if (disconnected && procedure && setup) {
        const zv::FocusMap focus = procedure->currentFocus();
        const zv::LocationList locations = procedure->locations();
        emit owner->acquisitionFinishedWithDisconnection(*setup, procedure->currentCycleNumber(), locations, focus);
    } else {
        emit owner->acquisitionFinishedWithoutDisconnection();
    }
}

void AcquisitionState::Pimpl::releaseRun()
{
    pipeline.reset();
    queuingStrategy.reset();
    volumeGenerator.reset();
    procedure.reset();
    setup.reset();
}

} // namespace zv::acquisition
