#pragma once

// One acquisition from its connection check to its finished archive, as a state of the
// acquisition machine: the connection check, the move to the first location, the calibration
// check or a full calibration (with the user's say on a low signal quality), the procedure with
// live reconstruction of its hologram stacks, and the wait for every write handed to the image
// dispatcher. Every acquisition enters it anew; its sub-states are built once.
//
//   "AcquisitionProcedure": ConnectionState -> "moveTo1st" -> "calibrationChecking"
//       -> ("calibrating" <-> "calibrationWarning") -> "acquisition"
//   "acquisition": "procedureRunning" -> "acquisitionFinishing" -> "acquisitionFinished"
//   finals of "AcquisitionProcedure": "connectionFailure", "calibrationFailure",
//       "calibrationWarningAbort", "calibrationAborted", "abortedBeforeProcedure",
//       "riFluoAcquisitionFinished", "storageFailure", "setupRefused"
//
// A write that fails while "acquisition" runs (a rejected promise of the dispatcher, a dispatch
// that throws, or the dispatcher's writeError) stops the procedure and waits in "storageFailing"
// until every write handed out has ended, then ends in "storageFailure" (the file closed unsaved,
// the user warned), reported as acquisitionAbortedSkipOfflineReconstruction with storageFailure()
// giving the failure's text. A file the dispatcher cannot make (its start throws) ends the run the
// same way before the procedure starts, through "setupRefused".
//
// "moveTo1st" asks for the first location once the stage stands still and the microscope allows
// moves (a microscope still busy, say put back after a failed run, refuses them); a move refused
// all the same, a device failure or a stage lost on the way end in "calibrationFailure",
// lastCalibrationError() telling the reason. Each of its waits is bounded: past the bound without
// a report a wait looks again, a move neither under way nor arrived is asked once more, then ends
// the run with the bound's reason.
//
// The user's abort before the procedure runs (the connection check, the first location, the
// calibration or its check) ends the run at once in "abortedBeforeProcedure", reported aborted;
// the microscope is told to stop its calibration. Once the procedure runs it is stopped; past it
// the abort is logged as not taken.
//
// A calibration error waits in "calibrationFailureWaitForWhiteLightState" for the microscope's
// next white-light image, a lost connection or an abort, then ends in "calibrationFailure".
// Whatever the end, acquisitionFinished comes first, then exactly one of
// acquisitionAbortedSkipOfflineReconstruction (the user aborted the procedure, its set-up was
// refused, or a write failed), acquisitionFinishedWithDisconnection and acquisitionFinishedWithoutDisconnection.
//
// The entering signal carries two arguments: a SetupMetadata or a CustomAcquisitionParameters,
// then a FocusMap. A refused entry (its text logged at error level, "setupRefused") builds
// nothing.
//
// Threads: the state, its private part and its sub-states live on the thread of the machine,
// where every handler runs; the microscope's signals arrive queued. The pipeline's worker runs
// the reconstructions; its results and the dispatcher's promise continuations come back to this
// thread, so the count of pending writes needs no lock.

#include <acquisition/state/DeviceState.h>

#include <acquisition/FocusMap.h>

#include <algochain/bestFocusFinder/VolumeGeneratorType.h>
#include <definitions/acquisition/LocalTranslation.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/stage/LocationList.h>
#include <framestore/FrameKinds.h>
#include <properties/RIType.h>
#include <properties/composite_types/Size3DProperty.h>
#include <zvtools/ZVError.h>

#include <QFuture>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

namespace zv {
class Callbacks;
}

namespace zv::framedata {
class IImageDispatcher;
}

namespace zv::acquisition {

class LiveMetrics;

namespace procedure {
class IPausable;
}

class AcquisitionState : public DeviceState
{
    Q_OBJECT
public:
    /// callbacks, morvane and dispatcher must outlive the state.
    AcquisitionState(const zv::Callbacks& callbacks, zv::devices::Morvane& morvane,
                     zv::framedata::IImageDispatcher& dispatcher, QState* parent);
    ~AcquisitionState() override;

    /// A procedure exists, has started and has not finished.
    bool isAcquiring() const;
    /// Asks a discrete time-lapse to stop at the end of its cycle; other kinds: nothing.
    void stopWhenPossible();
    /// The pause interface of a discrete time-lapse; null for other kinds and without procedure.
    procedure::IPausable* pauseInterface();
    /// The procedure's live metrics; null without procedure.
    LiveMetrics* liveMetrics();
    /// The text of the write failure that ended the last run in "storageFailure" (or of the file
    /// that could not be made); empty when the last run ended otherwise.
    std::string storageFailure() const;
    /// The text of the error that refused a step of the last run (its set-up among them), which
    /// then ended in "setupRefused"; empty when the last run ended otherwise.
    std::string refusal() const;
    /// The running acquisition's setup; null before the first setup and after exit.
    const zv::SetupMetadata* parameters() const;
    /// The last calibration error the microscope reported while this state was active, kept
    /// after its exit until the next entry: the reason of a run that ended without a frame.
    std::optional<ZVError> lastCalibrationError() const;
    /// Every location of the last run failed, so its procedure stopped before its end (told as
    /// acquisitionStoppedPrematurely), kept after its exit until the next entry: the run goes on
    /// to its usual end, with its file, but it is no finished acquisition.
    bool stoppedEarly() const;
    /// The microscope's connection was lost while this state was active (told by the Api's own
    /// warning), kept after its exit until the next entry.
    bool lostConnection() const;
    QFuture<void> calibrationFuture() const;
    QFuture<void> calibrationCheckFuture() const;
    std::chrono::duration<double> minimalHoloshotDuration() const;
    /// Reconstruction off for every later acquisition: holograms are stored as they come.
    /// zv::LogicError while the state is active.
    void disableReconstruction();
    void setAutofocusImplementation(zv::VolumeGeneratorType type);
    /// The reconstruction settings with the microscope's optics and that medium.
    zv::AlgorithmSettings makeAlgorithmSettings(const zv::RIType& mediumRI, const std::string& mediumName) const;
    /// The reconstructed volume's field of view, kept until a connection loss while active.
    zv::Size3DProperty fieldOfView() const;
    /// The grid-scan tile steps for that overlap, kept per overlap until a connection loss while
    /// active; zv::RuntimeError for an overlap outside [0, 1).
    LocalTranslationVectors localTranslationVectors(double overlap) const;

signals:
    void acquisitionAcquiring(zv::SetupMetadata params);
    void acquisitionFinishing();
    void acquisitionFinished();
    void acquisitionError(ZVError error);
    void acquisitionStoppedPrematurely();
    void acquisitionFinishedWithoutDisconnection();
    void acquisitionFinishedWithDisconnection(zv::SetupMetadata params, int currentCycleNumber,
                                              zv::LocationList locations, zv::FocusMap previousFocus);
    void acquisitionAbortedSkipOfflineReconstruction();
    void startProcedure(QString title, QString message, bool abortable, int minDuration, bool modal);
    void progress(int percent, QString title, QString message, bool abortable);
    /// Emitted by callers to abort; by the state itself on "Abort" at the calibration warning.
    void abort();
    void resultReady(zv::framedata::HoloStack stack, zv::framedata::RIVol vols);

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;

public:
    struct Pimpl;

private:
    Pimpl* d;
};

} // namespace zv::acquisition
