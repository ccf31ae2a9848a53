#pragma once

// The wait after an acquisition that ended because the instrument was disconnected. Entered by
// AcquisitionState::acquisitionFinishedWithDisconnection (setup, completed cycles, location list,
// focus map), it keeps what the acquisition needs to carry on and waits a bounded time for the
// devices to come back:
//   - uponDevicesReconnection while active restarts the remaining cycles into a new file named
//     "<stem>_Recovery_<local time>.xvol" in the same folder (restartAcquisition);
//   - the timer, cancelWait, too many entries since the last resetCounter, or no remaining cycle
//     give up (abort), which the machine follows to offline reconstruction.
// The entry counter counts waits across restarts; the machine clears it whenever it enters idle.
//
// Threads: the thread of the acquisition machine (the Qt main thread); the microscope's signals
// reach it queued.

#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/stage/LocationList.h>
#include <zvtools/TState.h>

#include <acquisition/FocusMap.h>

#include <memory>

class QEvent;
class QState;

namespace zv::acquisition {

class WaitForReconnectionState_P;

class WaitForReconnectionState : public zv::TraceableState
{
    Q_OBJECT
public:
    /// The timer is created under parent, which owns it.
    WaitForReconnectionState(const zv::appConfig::WaitForReconnectionConfig& config, QState* parent);
    ~WaitForReconnectionState() override;

    /// Restarts the acquisition when the state is active and a cycle remains; otherwise nothing.
    void uponDevicesReconnection();
    /// Gives up waiting (abort; it leaves the state only while the state is active).
    void cancelWait();
    /// Clears the entry counter; zv::LogicError while the state is active (the counter stays).
    void resetCounter();

    int currentCycleNumber() const;
    const zv::LocationList& locations() const;
    const zv::FocusMap& previousFocus() const;
    /// The stored setup; valid only after a first entry.
    const zv::SetupMetadata& setup() const;

signals:
    void restartAcquisition(const zv::SetupMetadata& setup, const zv::FocusMap& previousFocus);
    void abort();

protected:
    void onEntry(QEvent* event) override;

private:
    std::unique_ptr<WaitForReconnectionState_P> d;
};

} // namespace zv::acquisition
