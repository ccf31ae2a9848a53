/*
 * Runs the action lists of a procedure, driven by events. An event or error enters through onEvent
 * or onError and reaches runOrResume, which checks it against waitingFor_; resume then executes
 * actions until one sets waitingFor_ again or the status becomes FINISHED. endOfPass keeps the
 * counters and diagnostic contexts and turns the last pass into a stop request. What work throws
 * under guarded leads to recoverFromFailure, which tries the stop actions before finishing
 * outright.
 */
#include "procedures/ZVAcquisition_P.h"

#include "acquisition/acquisition_utils.h"
#include "acquisition/procedures/ZVAcquisition.h"

#include <logging/Guard.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QScopeGuard>
#include <QTimer>

#include <exception>
#include <sstream>
#include <utility>

namespace zv::acquisition::procedure {

namespace {

std::string textOf(const std::optional<AcquisitionEvent>& event)
{
    return event ? toString(*event) : "[]";
}

const Size2DProperty& center()
{
    static const Size2DProperty CENTER(Distance(0.0), Distance(0.0), "center", "");
    return CENTER;
}

} // namespace

ZVAcquisition_P::ZVAcquisition_P(const WellPlate& plate, const LocationList& locations,
                                 const ParametrizedAreaList& areas, AutofocusState autofocusState)
    : wellPlate_(plate), locations_(locations), locationShotHelper_(areas), autofocusHelper_(areas, autofocusState),
      log_(logger::getLogger("Acquisition"))
{
    // Kept apart from onStageStopped_ so that the handler can be replaced for a while and then
    // restored.
    defaultOnStageStopped_ = [this] { onEvent(AcquisitionEvent::IN_POSITION); };
    onStageStopped_ = defaultOnStageStopped_;
    autofocusResponder_ = std::make_unique<AutofocusResponder>(*this);
    locationShotResponder_ = std::make_unique<LocationShotResponder>(*this);
    currentResponder_ = autofocusResponder_.get();
    if (const auto global = diagnostics::globalContext()) {
        diagnosticContext_.setActive(global->createSubcontext("Acquisition")
                                         ->createSubcontext("Cycle", 0)
                                         ->createSubcontext("Location", currentLocation().quickID()));
    }
}

ZVAcquisition_P::~ZVAcquisition_P() = default;

const Location& ZVAcquisition_P::currentLocation() const
{
    return locations_[currentLocation_];
}

// ---- run, resume, stop ----

void ZVAcquisition_P::runOrResume(AcquisitionEvent event)
{
    if (inRunOrResume_)
        logAndThrow<LogicError>(ZV_HERE, "Recursion is not allowed!");
    inRunOrResume_ = true;
    // Clears the flag on a throw as well; otherwise one failed action would make every later call
    // look like a recursion.
    const auto leave = qScopeGuard([this] { inRunOrResume_ = false; });

    if (actions_.empty() || stopActions_.empty())
        logAndThrow<LogicError>(ZV_HERE,
                                "actions_ or stopActions_ is empty, which doesn't make sense. Check your code.");
    // The starting event is entered as the awaited one, so the comparison below succeeds and the
    // run begins. A first call with STOPPING takes the same way and goes straight to the stop
    // actions.
    if (status_ == ProcedureStatus::IDLE) {
        status_ = ProcedureStatus::RUNNING;
        waitingFor_ = event;
        nextAction_ = 0;
        nextStopAction_ = 0;
    }

    bool resumes = false;
    if (event == AcquisitionEvent::STOPPING) {
        if (status_ == ProcedureStatus::FINISHED)
            logAndThrow<RuntimeError>(ZV_HERE, "Requested stop on already finished acquisition");
        status_ = ProcedureStatus::STOP_REQUESTED;
        // Any wait is given up for a stop, even that of a stop action, in which case the run goes
        // on with the next stop action. With nothing awaited only the status changes.
        resumes = waitingFor_.has_value();
    } else {
        resumes = waitingFor_ == event;
    }

    if (resumes) {
        // An event that is not awaited is ignored silently once a stop is requested, since late
        // answers to abandoned steps can still arrive.
        resume();
    } else if (status_ != ProcedureStatus::STOP_REQUESTED) {
        logAndThrow<LogicError>(ZV_HERE, "Called runOrResume with event " + toString(event) + " but waiting for event "
                                             + textOf(waitingFor_) + " and current status " + toString(status_)
                                             + ". This probably shows a deeper issue.");
    }
}

void ZVAcquisition_P::resume()
{
    // Must come before the loop: actions report a new wait by setting waitingFor_, and an old
    // value would end the loop after one action.
    waitingFor_.reset();
    while (status_ != ProcedureStatus::FINISHED) {
        executeNextAction();
        if (waitingFor_)
            break;
    }
    if (waitingFor_ && status_ != ProcedureStatus::FINISHED)
        log_->trace("{}:{} Now waiting for event {}", ZV_HERE, toString(*waitingFor_));
}

void ZVAcquisition_P::executeNextAction()
{
    if (status_ == ProcedureStatus::IDLE || status_ == ProcedureStatus::FINISHED)
        logAndThrow<LogicError>(ZV_HERE, "Cannot get a next action when the procedure is not running or stopped");

    const AcquisitionAction* action = nullptr;
    // Checked before each action, so a stop requested during a pass takes effect at the next
    // action and the rest of the main list is skipped.
    if (status_ == ProcedureStatus::STOP_REQUESTED) {
        popToAcquisitionContext();
        emit owner_->actionSignals_.requestChangeZVContext({});
        action = stopActions_[nextStopAction_].get();
        nextStopAction_ = (nextStopAction_ + 1) % stopActions_.size();
        lastFromStopList_ = true;
    } else {
        action = actions_[nextAction_].get();
        ++nextAction_;
        // The pass is closed before its last action runs. That action therefore sees the new
        // counters, and a stop request set by endOfPass applies only to the action after it.
        if (nextAction_ >= actions_.size())
            endOfPass();
        lastFromStopList_ = false;
    }
    action->accept(*this);
}

void ZVAcquisition_P::endOfPass()
{
    ++iterations_;
    // Integer division groups passes into cycles: with 3 locations, passes 1 and 2 give cycle 0
    // and pass 3 gives cycle 1.
    cycleNumber_ = iterations_ / static_cast<int>(locations_.size());
    liveMetrics_.setVisitsDone(iterations_);

    // Within the same cycle its open context is reused for the next location; only a new cycle
    // number goes back up to "Acquisition" and opens another.
    const auto cycle = diagnosticContext_.findAncestor([this](const diagnostics::Context& context) {
        return context.name() == "Cycle" && context.value() == cycleNumber_;
    });
    if (cycle) {
        diagnosticContext_.setActive(cycle);
    } else {
        popToAcquisitionContext();
        diagnosticContext_.makeActiveSubcontext("Cycle", cycleNumber_);
    }
    diagnosticContext_.makeActiveSubcontext("Location", currentLocation().quickID());

    std::string atPosition = "None";
    if (wellPlate_.isValid() && wellPlate_.locationIsWithinWell(currentLocation())) {
        const Position position = autofocusHelper_.toPosition(wellPlate_, currentLocation(), center());
        std::ostringstream text;
        // Coordinates are written multiplied by 1e6, so 0.00125 appears as 1250.
        text << "(" << position.coord(Axis::X).count() * 1e6 << ", " << position.coord(Axis::Y).count() * 1e6 << ", "
             << position.coord(Axis::Z).count() * 1e6 << ")";
        atPosition = text.str();
    }
    diagnose(__LINE__, "at_position", atPosition);

    nextAction_ = 0;
    if (calibrationQualityForwarder_)
        calibrationQualityForwarder_->setCurrentLocationAndCycle(currentLocation(), cycleNumber_);

    // The count is already raised here, so a limit of 60 ends the run with the 60th pass. If the
    // last action then waits, its event must still arrive before the stop actions begin.
    const bool finished = maxIterations_ >= 0 && iterations_ >= maxIterations_;
    log_->trace("{}:{} Iterations: {}/{}. CycleNumber: {}, Finished: {}, State: {}", ZV_HERE, iterations_,
                maxIterations_, cycleNumber_, finished, toString(status_));
    if (finished && status_ != ProcedureStatus::FINISHED)
        status_ = ProcedureStatus::STOP_REQUESTED;
}

// ---- events and errors ----

void ZVAcquisition_P::onEvent(AcquisitionEvent event)
{
    if (waitingFor_ == event) {
        log_->trace("{}:{} Resuming after receiving event {}", ZV_HERE, toString(event));
        runOrResume(event);
        return;
    }
    // These drops are normal and get no warning. A dropped event is not kept either way, so a
    // later wait needs a new one.
    const bool expected =
        waitingFor_ == AcquisitionEvent::ETERNITY || (event == AcquisitionEvent::CALIBRATION_DONE && !waitingFor_)
        || (event == AcquisitionEvent::IN_POSITION && waitingFor_ == AcquisitionEvent::AUTOFOCUS_DONE);
    if (!expected)
        log_->warn("{}:{} Received event {} but waiting for event {}", ZV_HERE, toString(event), textOf(waitingFor_));
}

void ZVAcquisition_P::onError(AcquisitionError error)
{
    if (status_ == ProcedureStatus::IDLE) {
        log_->error("{}:{} Received an error event {} while acquisition isn't running", ZV_HERE, toString(error));
        return;
    }
    const auto position = catchPositions_.find(error);
    if (position == catchPositions_.end()) {
        log_->error("{}:{} Unhandled error event {}", ZV_HERE, toString(error));
        return;
    }
    log_->trace("{}:{} Caught exception {}, moving to catch action", ZV_HERE, toString(error));
    // The awaited event is replaced by ERROR_CAUGHT so that runOrResume accepts the call. If a
    // stop is already requested, the stop list still wins and the catch position is not used.
    nextAction_ = position->second;
    errorCaught_ = true;
    waitingFor_ = AcquisitionEvent::ERROR_CAUGHT;
    runOrResume(AcquisitionEvent::ERROR_CAUGHT);
}

void ZVAcquisition_P::onCalibrationAborted()
{
    popToLocationContext();
    emit owner_->actionSignals_.requestChangeZVContext({});
    // Recorded before the error is raised, because onError resumes the run at once and may carry
    // it on to another location.
    calibrationCoordinator_.setCalibrated(currentLocation(), devices::calibration::CalibId(-1),
                                          CalibrationQuality::Bad);
    onError(AcquisitionError::INVALID_CALIBRATION);
}

bool ZVAcquisition_P::allLocationsFailed() const
{
    // A location whose calibration and focus both failed is one failed location.
    std::set<int> failed = calibrationFailedLocations_;
    // The union matters: failures {1, 4} and {4, 7} make three locations, not four.
    failed.insert(focusFailedLocations_.begin(), focusFailedLocations_.end());
    return failed.size() == locations_.size();
}

Location ZVAcquisition_P::frameLocation() const
{
    Location location = currentLocation();
    const std::optional<Position> stage = stagePositionGetter_ ? stagePositionGetter_() : std::nullopt;
    if (!stage)
        return location;
    Position origin;
    if (wellPlate_.locationIsWithinWell(location)) {
        Location centre = location;
        // The planned x and y are zeroed to get the well's centre. With them left in, the
        // subtraction below would give only the deviation from the plan, not the offset.
        centre.centerOffset() = Position(Distance(0.0), Distance(0.0), location.centerOffset().coord(Axis::Z));
        origin = wellPlate_.convertToAbsolutePosition(centre);
    }
    Position& offset = location.centerOffset();
    // With the centre at x = 0.0450 and the stage at 0.0452, the stored offset is 0.0002. Outside
    // a well nothing is assigned to origin.
    offset.setAxis(Axis::X, Distance(stage->coord(Axis::X).count() - origin.coord(Axis::X).count()));
    offset.setAxis(Axis::Y, Distance(stage->coord(Axis::Y).count() - origin.coord(Axis::Y).count()));
    return location;
}

Position ZVAcquisition_P::referencePosition() const
{
    if (wellPlate_.locationIsWithinWell(currentLocation()))
        return autofocusHelper_.toPosition(wellPlate_, currentLocation(), center());
    // Outside a well the offset already holds the stage's x and y, so only z has to be worked out.
    Position position = currentLocation().centerOffset();
    position.setAxis(Axis::Z, autofocusHelper_.absoluteZ(currentLocation(), center()));
    return position;
}

// ---- diagnostic contexts ----

void ZVAcquisition_P::popToLocationContext()
{
    if (const auto location = diagnosticContext_.findAncestorByName("Location"))
        diagnosticContext_.setActive(location);
    else
        diagnose(__LINE__, "pop_calib", "None");
}

void ZVAcquisition_P::popToAcquisitionContext()
{
    diagnosticContext_.setActive(diagnosticContext_.findAncestorByName("Acquisition"));
}

void ZVAcquisition_P::diagnose(int line, const std::string& key, const std::string& value)
{
    auto context = diagnosticContext_.active();
    if (!context)
        context = diagnostics::globalContext();
    if (context)
        context->addDiagnostic(__FILE__, line, key, value);
}

// ---- posts and failures ----

void ZVAcquisition_P::post(std::chrono::milliseconds delay, std::string_view entry, std::function<void()> work)
{
    // The name is copied into a string, as the view's characters may be gone when the timer fires.
    QTimer::singleShot(delay, Qt::PreciseTimer, owner_,
                       [this, entry = std::string(entry), work = std::move(work)] { guarded(entry, work); });
}

void ZVAcquisition_P::guarded(std::string_view entry, const std::function<void()>& work)
{
    // The recovery has a guard of its own, so a failure while stopping does not escape into the
    // event loop either.
    logger::guard("Acquisition", ZV_HERE, std::string(entry) + " failed", work, [this] {
        logger::guard("Acquisition", ZV_HERE, "Ending the acquisition after a failure failed",
                      [this] { recoverFromFailure(); });
    });
}

void ZVAcquisition_P::recoverFromFailure()
{
    if (status_ == ProcedureStatus::FINISHED)
        return;
    if (inRunOrResume_) {
        // Caught inside a pass that is still running (an action called back into the runner):
        // the stop actions run once that pass has returned.
        post(std::chrono::milliseconds(0), "The stop after a failure", [this] { recoverFromFailure(); });
        return;
    }
    // lastFromStopList_ is needed because the last main action also runs with STOP_REQUESTED set;
    // if that one fails, the stop actions are still due. Only a failed stop action leads straight
    // to the end.
    if ((status_ == ProcedureStatus::STOP_REQUESTED && lastFromStopList_) || actions_.empty() || stopActions_.empty()) {
        finishAfterFailure();
        return;
    }
    log_->error("{}:{} Running the stop actions after the failure", ZV_HERE);
    status_ = ProcedureStatus::STOP_REQUESTED;
    // Awaited, so that the stop request resumes the run on the stop actions.
    waitingFor_ = AcquisitionEvent::STOPPING;
    logger::guard(
        "Acquisition", ZV_HERE, "A stop action failed", [this] { runOrResume(AcquisitionEvent::STOPPING); },
        [this] { finishAfterFailure(); });
}

void ZVAcquisition_P::finishAfterFailure()
{
    if (status_ == ProcedureStatus::FINISHED)
        return;
    log_->error("{}:{} Finishing the acquisition without its remaining stop actions", ZV_HERE);
    diagnosticContext_.setActive({});
    // The state is settled before the signal is emitted, so a directly called slot already finds
    // the procedure finished.
    status_ = ProcedureStatus::FINISHED;
    waitingFor_.reset();
    emit owner_->dataEvents_.acquisitionFinished();
}

void ZVAcquisition_P::deliverDelayedEvent(AcquisitionEvent event)
{
    // A timer can outlast the run. Passed on, its event would start an idle procedure, or raise a
    // LogicError in a finished one.
    if (status_ == ProcedureStatus::IDLE || status_ == ProcedureStatus::FINISHED) {
        log_->trace("{}:{} Dropping the delayed event {}: the procedure is {}", ZV_HERE, toString(event),
                    toString(status_));
        return;
    }
    // Goes past onEvent on purpose of strictness: an event nobody awaits throws here, unless a
    // stop is requested, instead of being dropped with a warning.
    runOrResume(event);
}

} // namespace zv::acquisition::procedure
