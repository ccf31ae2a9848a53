// The interpreter's execution of the actions that shape the flow of a procedure: waits, delayed
// events, the end, host code, conditions and the try/catch frames over acquisition errors.

#include "procedures/ZVAcquisition_P.h"

#include "acquisition/acquisition_utils.h"
#include "acquisition/procedures/ZVAcquisition.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <climits>
#include <cmath>

namespace zv::acquisition::procedure {

namespace {

/// The delay in whole milliseconds, halves away from zero, within what a timer can wait.
long long delayMs(const std::chrono::duration<double>& delay)
{
    // Rounding comes before the test for zero, so a delay of 0.0004 s gives 0.4 ms and ends up as
    // 0.
    const double ms = std::round(delay.count() * 1000.0);
    // Written as a negation so that NaN, for which every comparison is false, also becomes 0 along
    // with negative delays.
    if (!(ms > 0.0))
        return 0;
    // Compared as a double before the cast, because converting an out-of-range or infinite value
    // to an integer is undefined. Longer delays are cut to INT_MAX milliseconds, a little under 25
    // days.
    return ms < static_cast<double>(INT_MAX) ? static_cast<long long>(ms) : INT_MAX;
}

// The cast gives null for an action of another type, so both the kind of catch and its error must
// match.
template <class Catch>
bool catches(const AcquisitionAction& action, AcquisitionError error)
{
    const auto* candidate = dynamic_cast<const Catch*>(&action);
    return candidate && candidate->error == error;
}

} // namespace

template <>
void ZVAcquisition_P::execute(const WaitForEventAction& action)
{
    log_->trace("{}:{} Executing WaitForEventAction({})", ZV_HERE, toString(action.event));
    // Nothing blocks here: the awaited event is only noted, and the method returns.
    waitingFor_ = action.event;
}

template <>
void ZVAcquisition_P::execute(const WaitForeverAction&)
{
    log_->trace("{}:{} Executing WaitForeverAction", ZV_HERE);
    waitingFor_ = AcquisitionEvent::ETERNITY;
}

template <>
void ZVAcquisition_P::execute(const SendEventAfterDelayAction& action)
{
    const long long ms = delayMs(action.delay);
    log_->trace("{}:{} Executing SendEventAfterDelayAction({}, {}ms)", ZV_HERE, toString(action.event), ms);
    // Copied out because the lambda runs later and must not refer to the action. A delay of 0
    // takes the same route through post.
    const AcquisitionEvent event = action.event;
    post(std::chrono::milliseconds(ms), "The delayed event " + toString(event),
         [this, event] { deliverDelayedEvent(event); });
}

template <>
void ZVAcquisition_P::execute(const FinishedAction&)
{
    log_->trace("{}:{} Executing FinishedAction", ZV_HERE);
    diagnosticContext_.setActive({});
    status_ = ProcedureStatus::FINISHED;
    waitingFor_.reset();
    // Emitted last, so that a listener finds the status already FINISHED and no event awaited.
    emit owner_->dataEvents_.acquisitionFinished();
}

template <>
void ZVAcquisition_P::execute(const CodeExecutionAction& action)
{
    log_->trace("{}:{} Executing CodeExecutionAction", ZV_HERE);
    action.code();
}

template <>
void ZVAcquisition_P::execute(const ConditionalAction& action)
{
    // Evaluated when the action is reached, not when the procedure is built, so it sees the state
    // of that moment.
    if (action.condition()) {
        log_->trace("{}:{} Executing ConditionalAction", ZV_HERE);
        action.action->accept(*this);
    } else {
        log_->trace("{}:{} Not Executing ConditionalAction", ZV_HERE);
    }
}

template <>
void ZVAcquisition_P::execute(const TryAction& action)
{
    const std::string error = toString(action.error);
    log_->trace("{}:{} Executing TryAction({})", ZV_HERE, error);
    // One open frame per error: the map holds a single catch position for each, and a second try
    // would overwrite the first.
    if (catchPositions_.count(action.error))
        logAndThrow<LogicError>(ZV_HERE,
                                "Exception still active for event " + error + ", we don't want to handle this yet");

    // Frames point into the main list only: a try anywhere else finds no catch.
    std::size_t position = actions_.size();
    for (std::size_t i = 0; i < actions_.size(); ++i) {
        if (actions_[i].get() == &action) {
            position = i;
            break;
        }
    }
    // The nearest later catch of either kind wins: for a try at 2 with matching catches at 5 and
    // 9, position 5 is stored.
    for (std::size_t i = position + 1; i < actions_.size(); ++i) {
        if (catches<CatchAction>(*actions_[i], action.error)
            || catches<CatchActionThenDo>(*actions_[i], action.error)) {
            catchPositions_[action.error] = i;
            return;
        }
    }
    logAndThrow<LogicError>(ZV_HERE, "Try not matched with a catch for event " + error);
}

template <>
void ZVAcquisition_P::execute(const CatchAction& action)
{
    const std::string error = toString(action.error);
    log_->trace("{}:{} Executing CatchAction({})", ZV_HERE, error);
    // Reached with or without an error; either way the error counts as dealt with from here.
    errorCaught_ = false;
    if (catchPositions_.erase(action.error) == 0)
        logAndThrow<LogicError>(ZV_HERE, "Catch action without try for event " + error);
}

template <>
void ZVAcquisition_P::execute(const CatchActionThenDo& action)
{
    const std::string error = toString(action.error);
    log_->trace("{}:{} Executing CatchActionThenDo({})", ZV_HERE, error);
    // The frame is closed before the action runs, so this error has no catch position while it is
    // being handled.
    if (catchPositions_.erase(action.error) == 0)
        logAndThrow<LogicError>(ZV_HERE, "Catch action without try for event " + error);
    // False when the guarded actions ran through normally, and the recovery action is then
    // skipped. The flag is cleared first so that the action does not start with an old error
    // pending.
    if (errorCaught_) {
        errorCaught_ = false;
        action.action->accept(*this);
    }
}

template <>
void ZVAcquisition_P::execute(const ClearTryCatchActions&)
{
    log_->trace("{}:{} Executing ClearTryCatchActions", ZV_HERE);
    errorCaught_ = false;
    // Drops every open frame, whatever its error. A catch executed afterwards needs a new try, or
    // it throws.
    catchPositions_.clear();
}

} // namespace zv::acquisition::procedure
