#pragma once

// The interpreter of a procedure: a main list of actions run pass after pass (one pass per
// location, passes grouped into cycles) and a stop list run once a stop is requested or the
// last pass is reached. An action that must wait for the instrument names the event; the run
// returns to the event loop and resumes when that event is delivered. An error event jumps to
// the catch position a TryAction registered.
//
// The private part of ZVAcquisition. Runs only on its owner's thread, without locks; whatever it
// schedules for later is posted with the owner as context object (post), so that it never runs
// inside the current pass and is dropped with the owner.

#include "acquisition/AutofocusHelper.h"
#include "acquisition/CalibrationQualityForwarder.h"
#include "acquisition/LiveMetrics.h"
#include "procedures/LocationShotHelper.h"
#include "procedures/LocationToCalibrationCoordinator.h"
#include "acquisition/procedures/AcquisitionAction.h"
#include "acquisition/procedures/AcquisitionEvent.h"
#include "acquisition/procedures/ProcedureStatus.h"
#include "procedures/StepResponders.h"

#include <definitions/BandPass1024.h>
#include <definitions/acquisition/AutofocusState.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellPlate.h>
#include <diagnostics/Diagnose.h>

#include <QMetaObject>

#include <spdlog/logger.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zv::acquisition::procedure {

class ZVAcquisition;

class ZVAcquisition_P
{
public:
    /// Opens the diagnostic contexts "Acquisition" > "Cycle" 0 > "Location" (the first
    /// location's quick id) under the global context when there is one.
    ZVAcquisition_P(const WellPlate& plate, const LocationList& locations, const ParametrizedAreaList& areas,
                    AutofocusState autofocusState);
    ~ZVAcquisition_P();
    ZVAcquisition_P(const ZVAcquisition_P&) = delete;
    ZVAcquisition_P& operator=(const ZVAcquisition_P&) = delete;

    /// Starts the run (from IDLE), resumes it with the awaited event, or requests the stop
    /// (STOPPING: whatever was awaited is abandoned). zv::LogicError (logged) when called again
    /// from inside a run, for an empty list, and for an event that is not awaited unless a stop
    /// is requested; zv::RuntimeError for a stop after the end. What an action throws passes.
    void runOrResume(AcquisitionEvent event);
    /// Only runOrResume calls it.
    void executeNextAction();
    /// An instrument or step event: resumes when it is the awaited one, else dropped (with a
    /// warning unless the drop is an expected one).
    void onEvent(AcquisitionEvent event);
    /// Jumps to the registered catch position of the error and goes on from there, whatever was
    /// awaited; without one the error is logged and the run keeps waiting.
    void onError(AcquisitionError error);
    /// The current location's calibration failed or was aborted: it is recorded as not
    /// calibrated and INVALID_CALIBRATION is raised.
    void onCalibrationAborted();
    void popToLocationContext();
    void popToAcquisitionContext();
    /// Every location failed its calibration or its focus (a location that failed both counts
    /// once).
    bool allLocationsFailed() const;
    /// Where the current location's shots and autofocus start.
    Position referencePosition() const;

    /// The location-step runner: runs queued steps until one waits, then waits for its answer.
    /// An idle runner completes at once (LOCATION_SHOT_DONE posted).
    void nextLocationStep(LocationShotExpectedEvent received);
    /// The autofocus-step runner, likewise (AUTOFOCUS_DONE posted).
    void nextAutofocusStep(AutofocusExpectedEvent received);
    /// Appends the steps of the current location's shot, or of its autofocus run, to their queue
    /// and opens the action's diagnostic context; the execute of the action then starts the runner.
    void planLocationShot();
    void planAutofocus();

    /// Runs work on the owner's thread after delay, and never inside the current pass; dropped
    /// when the owner is destroyed first. What work throws is caught as at every entry point.
    void post(std::chrono::milliseconds delay, std::string_view entry, std::function<void()> work);
    /// Runs work and keeps what it throws from leaving: the failure is logged at error level and
    /// the stop actions run (nothing awaited), so that FinishedAction ends the procedure; when a
    /// stop action was the one that failed, the procedure is finished here. Every entry point of
    /// the runner goes through it.
    void guarded(std::string_view entry, const std::function<void()>& work);

    const Location& currentLocation() const;
    /// The current location as its frames store it: placed where the stage reports it stands, not
    /// where it was asked to go (the stage moves in whole micrometres). The offset from the well's
    /// centre for a location in a well, else the stage's own x and y, as referencePosition reads
    /// them; z, the well and the number stay the location's. The location as planned when no
    /// stage reports.
    Location frameLocation() const;
    /// Into the active context, or the global one when none is active; nowhere without either.
    void diagnose(int line, const std::string& key, const std::string& value);

    /// One specialisation per action; reached only through the action's accept.
    template <class Action>
    void execute(const Action& action);

    ZVAcquisition* owner_ = nullptr;
    ProcedureStatus status_ = ProcedureStatus::IDLE;
    std::optional<AcquisitionEvent> waitingFor_;
    std::vector<std::unique_ptr<AcquisitionAction>> actions_;
    std::size_t nextAction_ = 0;
    /// Where the catch action of each guarded error stands in actions_.
    std::map<AcquisitionError, std::size_t> catchPositions_;
    std::vector<std::unique_ptr<AcquisitionAction>> stopActions_;
    std::size_t nextStopAction_ = 0;
    /// The band pass stamped on each hologram; empty until the owner sets a source.
    std::function<BandPass1024()> bandpassGetter_;
    /// The stage's last reported position; empty until the owner connects a microscope with a stage.
    std::function<std::optional<Position>()> stagePositionGetter_;
    /// The hologram set in progress has been announced.
    bool dataSetAnnounced_ = false;
    /// Of the current hologram set, since the acquisition's start.
    std::int64_t timestampMs_ = -1;
    /// Holograms received in the current set.
    std::uint32_t hologramIndex_ = 0;
    /// Passes after which the run stops by itself; negative: no limit.
    int maxIterations_ = -1;
    /// Passes begun to their last action.
    int iterations_ = 0;
    int cycleNumber_ = 0;
    /// An error jumped to its catch position and no catch action has handled it yet.
    bool errorCaught_ = false;
    WellPlate wellPlate_;
    LocationList locations_;
    std::size_t currentLocation_ = 0;
    LocationToCalibrationCoordinator calibrationCoordinator_;
    std::set<int> calibrationFailedLocations_;
    std::set<int> focusFailedLocations_;
    LocationShotHelper locationShotHelper_;
    std::deque<LocationStep> locationSteps_;
    LocationShotExpectedEvent expectedLocationEvent_ = LocationShotExpectedEvent::NONE;
    /// Set while a step that waits for the device's return to idle (a hologram set, a
    /// fluorescence shot) has asked for its operation and the device has not yet reported that
    /// it started it: an idle report that arrives meanwhile is the end of the operation before
    /// (its done signal leads the idle report, and the next step is asked for from that done
    /// signal's handler), not the end of this one.
    bool operationStartAwaited_ = false;
    int gridscanIndex_ = -1;
    AutofocusHelper autofocusHelper_;
    std::deque<AutofocusStep> autofocusSteps_;
    AutofocusExpectedEvent expectedAutofocusEvent_ = AutofocusExpectedEvent::NONE;
    /// What the owner connected to the microscope, so that it can cut it again.
    std::vector<QMetaObject::Connection> deviceConnections_;
    std::function<void()> defaultOnStageStopped_;
    /// What the owner calls when the stage stops; never empty.
    std::function<void()> onStageStopped_;
    bool inRunOrResume_ = false;
    LiveMetrics liveMetrics_;
    std::unique_ptr<CalibrationQualityForwarder> calibrationQualityForwarder_;
    diagnostics::ActiveContext diagnosticContext_;
    std::unique_ptr<AutofocusResponder> autofocusResponder_;
    std::unique_ptr<LocationShotResponder> locationShotResponder_;
    /// The responder of the runner called last; never null.
    AutofocusResponses* currentResponder_ = nullptr;
    /// The contexts the last location shot and autofocus run opened: a runner that completes
    /// closes its context only while that one is still the active one, so that an answer reaching
    /// an idle runner (a hologram set of continuous holograms) leaves the active context alone.
    std::weak_ptr<diagnostics::Context> locationShotContext_;
    std::weak_ptr<diagnostics::Context> autofocusContext_;

private:
    void resume();
    void endOfPass();
    /// Closes context when it is still the active one; forgets it.
    void closeStepContext(std::weak_ptr<diagnostics::Context>& context);
    void deliverDelayedEvent(AcquisitionEvent event);
    void recoverFromFailure();
    void finishAfterFailure();

    /// The action that ran last came from the stop list.
    bool lastFromStopList_ = false;
    /// "Acquisition", looked up once: every step logs several lines.
    std::shared_ptr<spdlog::logger> log_;
};

template <>
void ZVAcquisition_P::execute(const StartWhiteLightAction& action);
template <>
void ZVAcquisition_P::execute(const StopWhiteLightAction& action);
template <>
void ZVAcquisition_P::execute(const StartFluoAction& action);
template <>
void ZVAcquisition_P::execute(const StopFluoAction& action);
template <>
void ZVAcquisition_P::execute(const StartHolosAction& action);
template <>
void ZVAcquisition_P::execute(const StopHolosAction& action);
template <>
void ZVAcquisition_P::execute(const LocationShotAction& action);
template <>
void ZVAcquisition_P::execute(const RequestCurrentLocationAppropriatelyCalibratedAction& action);
template <>
void ZVAcquisition_P::execute(const OptionalDynamicDacTuningAction& action);
template <>
void ZVAcquisition_P::execute(const AutofocusAction& action);
template <>
void ZVAcquisition_P::execute(const MoveToNextLocationAction& action);
template <>
void ZVAcquisition_P::execute(const WaitForEventAction& action);
template <>
void ZVAcquisition_P::execute(const WaitForeverAction& action);
template <>
void ZVAcquisition_P::execute(const SendEventAfterDelayAction& action);
template <>
void ZVAcquisition_P::execute(const CodeExecutionAction& action);
template <>
void ZVAcquisition_P::execute(const TryAction& action);
template <>
void ZVAcquisition_P::execute(const CatchAction& action);
template <>
void ZVAcquisition_P::execute(const CatchActionThenDo& action);
template <>
void ZVAcquisition_P::execute(const ClearTryCatchActions& action);
template <>
void ZVAcquisition_P::execute(const ConditionalAction& action);
template <>
void ZVAcquisition_P::execute(const FinishedAction& action);

} // namespace zv::acquisition::procedure
