#pragma once

// The sub-state with which every activity that drives the instrument begins: it makes sure that a
// microscope is attached, connected and ready. It asks nothing of the microscope: it watches the
// microscope's own connection sequence and waits until the microscope reports idle, with a time
// limit once the devices have reported their capabilities.
//
//   "checking" --no device attached--> "finishWithNoZV"          (finishNoZV)
//              --connected and ready--> "finishAlreadyConnected" (finishSuccess)
//              --otherwise--> "connecting" --idleEntered--> "ready" (finishSuccess)
//                                          --capabilitiesChanged--> "waitReady"
//   "waitReady" --idleEntered--> "ready"; --time limit or configurationError--> "finishWithError"
//                                                                                 (finishError)
//
// Every entry starts again at "checking". Runs on the thread of its state machine; the
// microscope's signals reach it queued from the device thread.

#include <acquisition/state/DeviceState.h>

#include <devices/Morvane.h>

#include <chrono>

namespace zv {
class Callbacks;
class ZVStateConnectionPrivateSignals;
} // namespace zv

namespace zv::acquisition {

class ConnectionState : public DeviceState
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultWaitReadyTimeout{zv::devices::Morvane::WAITREADYTIMEOUT};

    /// callbacks are not used; device must outlive the state. waitReadyTimeout is how long
    /// "waitReady" waits for idle.
    ConnectionState(const zv::Callbacks& callbacks, zv::devices::Morvane& device, QState* parent,
                    std::chrono::milliseconds waitReadyTimeout = defaultWaitReadyTimeout);
    ~ConnectionState() override;

    /// "connecting": the activity waits for the microscope to come back, without a limit.
    const QAbstractState* waitingForMicroscope() const;

signals:
    void finishSuccess() const;
    void finishNoZV() const;
    void finishError() const;

private:
    zv::ZVStateConnectionPrivateSignals* m_signals;
    QAbstractState* m_connecting;
};

} // namespace zv::acquisition
