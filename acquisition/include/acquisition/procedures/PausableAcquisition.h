#pragma once

// Paces a time-lapse in cycles and pauses it between locations. The kind that owns it calls
// startCycle at the start of each cycle and asks pauseBeforeNextLocation after each location:
// true means the program must wait for WAKE_UP, which comes from the wake-up timer once the cycle
// period is over (a sleep between cycles) or from resume (a pause). A pause when possible takes
// effect at the next start of a cycle, a pause as soon as possible after the current location;
// either at once while sleeping. The time spent paused does not move the cycle timer.
//
// Lives on the thread of its acquisition, without locks: the requests, the program's calls and
// the timer all run there. The wake-up timer has the acquisition as context, so it is dropped
// with it, and it reaches this object only while this object lives.

#include "acquisition/procedures/IPausable.h"

#include <QElapsedTimer>

#include <chrono>
#include <optional>
#include <string>

namespace zv::acquisition::procedure {

class ZVAcquisition;

class PausableAcquisition : public IPausable
{
public:
    enum NextState
    {
        /// Go on to the next location.
        CONTINUE = 0,
        /// Wait until the period is over.
        SLEEP = 1,
        PAUSE = 2,
    };

    /// acquisition is not owned and outlives this object; a period of 0 or less never sleeps.
    PausableAcquisition(ZVAcquisition* acquisition, std::chrono::duration<double> period);
    ~PausableAcquisition() override;

    PauseStatus pauseStatus() const override;
    void pauseWhenPossible() override;
    void pauseASAP() override;
    /// Nothing once the acquisition is finished.
    void resume(const std::string& userNotes) override;

    void startCycle();
    /// true: the program waits for WAKE_UP. zv::LogicError (logged) while sleeping or paused.
    bool pauseBeforeNextLocation();

protected:
    /// The period's milliseconds left in the current cycle; negative once it is over.
    int timeUntilWakeup() const;
    bool isReadyToResume() const;
    /// zv::LogicError (logged) while sleeping or paused: the program is suspended then.
    NextState computeNextState();
    /// Announced; entering PAUSED records where and when the pause began.
    void setPauseStatus(const PauseStatus& status);
    void wakeUpIfNotPaused();

private:
    struct PauseStart
    {
        int cycle;
        /// Since the acquisition started.
        double startMs;
    };

    ZVAcquisition* acquisition_;
    PauseStatus pauseStatus_ = RUNNING;
    std::optional<PauseStart> pauseStart_;
    QElapsedTimer cycleTimer_;
    double periodMs_;
};

} // namespace zv::acquisition::procedure
