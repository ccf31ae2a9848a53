#include "acquisition/procedures/PausableAcquisition.h"

#include "acquisition/LiveMetrics.h"
#include "acquisition/acquisition_utils.h"
#include "acquisition/procedures/ZVAcquisition.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace zv::acquisition::procedure {

namespace {

std::shared_ptr<spdlog::logger> acquisitionLog()
{
    return logger::getLogger("Acquisition");
}

void warnNoEffect(const char* text, int line)
{
    acquisitionLog()->warn("{}:{} {}", logger::sourceName(__FILE__), line, text);
}

} // namespace

PausableAcquisition::PausableAcquisition(ZVAcquisition* acquisition, std::chrono::duration<double> period)
    : IPausable(nullptr), acquisition_(acquisition), periodMs_(period.count() * 1000.0)
{
}

PausableAcquisition::~PausableAcquisition() = default;

IPausable::PauseStatus PausableAcquisition::pauseStatus() const
{
    return pauseStatus_;
}

void PausableAcquisition::pauseWhenPossible()
{
    switch (pauseStatus_) {
    case RUNNING:
        acquisitionLog()->debug("{}:{} Pausing when possible.", ZV_HERE);
        setPauseStatus(PAUSE_REQUESTED);
        break;
    case WAITING_FOR_NEXT_CYCLE_START:
        acquisitionLog()->debug("{}:{} Pausing.", ZV_HERE);
        setPauseStatus(PAUSED);
        break;
    case PAUSE_REQUESTED:
        warnNoEffect("Requesting pause when possible although it has already been requested. This has no effect but "
                     "may signal a deeper issue.",
                     __LINE__);
        break;
    case PAUSE_ASAP_REQUESTED:
        warnNoEffect(
            "PauseASAP can't be downgraded to pause when possible. This has no effect but may signal a deeper issue.",
            __LINE__);
        break;
    case PAUSED:
        warnNoEffect("Requesting pause ASAP while already paused. This has no effect but may signal a deeper issue.",
                     __LINE__);
        break;
    }
}

void PausableAcquisition::pauseASAP()
{
    switch (pauseStatus_) {
    case RUNNING:
        acquisitionLog()->debug("{}:{} Pausing ASAP.", ZV_HERE);
        setPauseStatus(PAUSE_ASAP_REQUESTED);
        break;
    case WAITING_FOR_NEXT_CYCLE_START:
        acquisitionLog()->debug("{}:{} Pausing.", ZV_HERE);
        setPauseStatus(PAUSED);
        break;
    case PAUSE_REQUESTED:
        acquisitionLog()->debug("{}:{} Upgrading pause requested to pause ASAP.", ZV_HERE);
        setPauseStatus(PAUSE_ASAP_REQUESTED);
        break;
    case PAUSE_ASAP_REQUESTED:
        warnNoEffect(
            "Requesting pause ASAP although it has already been requested. This has no effect but may signal a "
            "deeper issue.",
            __LINE__);
        break;
    case PAUSED:
        warnNoEffect("Requesting pause ASAP while already paused. This has no effect but may signal a deeper issue.",
                     __LINE__);
        break;
    }
}

void PausableAcquisition::resume(const std::string& userNotes)
{
    if (acquisition_->isFinished())
        return;
    switch (pauseStatus_) {
    case RUNNING:
    case WAITING_FOR_NEXT_CYCLE_START:
        warnNoEffect("Called resume while pause hasn't been requested. This has no effect but may signal a deeper "
                     "issue.",
                     __LINE__);
        pauseStart_.reset();
        break;
    case PAUSE_REQUESTED:
    case PAUSE_ASAP_REQUESTED:
        acquisitionLog()->debug("{}:{} Cancelling pause request.", ZV_HERE);
        setPauseStatus(RUNNING);
        pauseStart_.reset();
        break;
    case PAUSED:
        if (pauseStart_) {
            const PauseInformation pause(CycleId(pauseStart_->cycle),
                                         PauseInformation::Seconds(pauseStart_->startMs / 1000.0),
                                         acquisition_->liveMetrics().timeSinceStart(), userNotes);
            emit pauseFinished(pause);
            pauseStart_.reset();
        } else {
            acquisitionLog()->error("{}:{} Resume but pause info does not exist. This may signal a deeper issue.",
                                    ZV_HERE);
        }
        if (timeUntilWakeup() > 0 && acquisition_->isAtStartOfCycle()) {
            // The timer armed when the pause began is still pending: it wakes the acquisition.
            acquisitionLog()->debug("{}:{} Resuming: going back to WAITING_FOR_NEXT_CYCLE_START because it's too "
                                    "early to be running again.",
                                    ZV_HERE);
            setPauseStatus(WAITING_FOR_NEXT_CYCLE_START);
        } else {
            acquisitionLog()->debug("{}:{} Resuming.", ZV_HERE);
            setPauseStatus(RUNNING);
            acquisition_->wakeUp();
        }
        break;
    }
}

void PausableAcquisition::startCycle()
{
    cycleTimer_.restart();
}

bool PausableAcquisition::pauseBeforeNextLocation()
{
    const NextState next = computeNextState();
    switch (next) {
    case CONTINUE:
        return false;
    case SLEEP:
        acquisitionLog()->trace("{}:{} Sleeping", ZV_HERE);
        setPauseStatus(WAITING_FOR_NEXT_CYCLE_START);
        break;
    case PAUSE:
        acquisitionLog()->debug("{}:{} Pausing", ZV_HERE);
        setPauseStatus(PAUSED);
        break;
    default:
        logAndThrow<LogicError>(ZV_HERE, "Unsupported NextState value " + std::to_string(static_cast<int>(next)));
    }
    // With the acquisition as context the timer is dropped with it; the guard keeps it from reaching
    // this object once destroyed. A period already over wakes at the next turn of the event loop.
    const int delay = std::max(0, timeUntilWakeup());
    QTimer::singleShot(delay, Qt::PreciseTimer, acquisition_, [self = QPointer<PausableAcquisition>(this)] {
        if (self)
            self->wakeUpIfNotPaused();
    });
    return true;
}

int PausableAcquisition::timeUntilWakeup() const
{
    // No cycle started yet: the whole period lies ahead.
    const std::int64_t elapsed = cycleTimer_.isValid() ? cycleTimer_.elapsed() : 0;
    const std::int64_t left = static_cast<std::int64_t>(periodMs_) - elapsed;
    return static_cast<int>(std::clamp<std::int64_t>(left, INT_MIN, INT_MAX));
}

bool PausableAcquisition::isReadyToResume() const
{
    return timeUntilWakeup() < 1;
}

PausableAcquisition::NextState PausableAcquisition::computeNextState()
{
    switch (pauseStatus_) {
    case RUNNING:
        if (!acquisition_->isAtStartOfCycle())
            return CONTINUE;
        if (acquisition_->isLastIteration()) {
            acquisitionLog()->trace("{}:{} This is the last iteration. Skipping sleep until next cycle.", ZV_HERE);
            return CONTINUE;
        }
        return timeUntilWakeup() > 0 ? SLEEP : CONTINUE;
    case WAITING_FOR_NEXT_CYCLE_START:
        logAndThrow<LogicError>(
            ZV_HERE, "This code should never be called if the pause status is WAITING_FOR_NEXT_CYCLE_START??");
    case PAUSE_REQUESTED:
        return acquisition_->isAtStartOfCycle() ? PAUSE : CONTINUE;
    case PAUSE_ASAP_REQUESTED:
        return PAUSE;
    case PAUSED:
        logAndThrow<LogicError>(ZV_HERE, "This code should never be called if the pause status is PAUSED??");
    }
    logAndThrow<LogicError>(ZV_HERE,
                            "Unsupported pause status value " + std::to_string(static_cast<int>(pauseStatus_)));
}

void PausableAcquisition::setPauseStatus(const PauseStatus& status)
{
    pauseStatus_ = status;
    emit pauseStatusChanged(status);
    if (status != PAUSED)
        return;
    if (pauseStart_) {
        acquisitionLog()->error("{}:{} Already in pause state. This may signal a deeper issue.", ZV_HERE);
        return;
    }
    pauseStart_ =
        PauseStart{acquisition_->currentCycleNumber(), acquisition_->liveMetrics().timeSinceStart().count() * 1000.0};
}

void PausableAcquisition::wakeUpIfNotPaused()
{
    if (acquisition_->isFinished() || pauseStatus_ != WAITING_FOR_NEXT_CYCLE_START)
        return;
    acquisitionLog()->trace("{}:{} Waking up", ZV_HERE);
    setPauseStatus(RUNNING);
    acquisition_->wakeUp();
}

} // namespace zv::acquisition::procedure
