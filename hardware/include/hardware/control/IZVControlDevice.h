#pragma once

// The control unit as the rest of the system sees it: its identity, its event object, its six
// sub-devices, the camera trigger, the white light, a blocking synchronisation and the handle that
// suspends the keep-alive ping.
//
// Threads: called from the microscope layer's device thread (the thread that built the device).
// The events are emitted from the serial worker as well as from that thread: receivers on other
// threads must connect queued. armStopped is emitted with the arm's mutex held, so a receiver
// connected directly that sends to the unit (or calls the arm) would take the locks in the
// opposite order. setWhiteLight and info may be called from any thread; a ping handle may be released on
// any thread.

#include <hardware/control/ZVControlInfo.h>

#include <zvtools/DefaultDelayProvider.h>

#include <chrono>
#include <memory>

class QThread;

namespace zv {
struct Configuration;
}

namespace zv::devices {

class IControlExtra;
class IControlFluo;
class IControlLaser;
class IControlMems;
class IControlOpd;
class IControlRotatingArm;
class ZVControlDeviceEvents;
struct TriggerParams;

/// Holding one keeps the keep-alive ping suspended; the ping resumes when the last holder lets go.
class IPingDisabler
{
public:
    virtual ~IPingDisabler() = default;
};

class IZVControlDevice
{
public:
    virtual ~IZVControlDevice() = default;

    /// False after a connection loss, else whether the device's life cycle is in "ready".
    virtual bool isReady() const = 0;
    virtual ZVControlDeviceEvents& events() = 0;
    /// Takes the trigger's pre and length, hands the sections to the sub-devices and the whole to
    /// the serial device, which reports configurationFound when the serial numbers agree. Sends
    /// nothing.
    virtual void applyConfiguration(const Configuration& configuration) = 0;
    /// A copy of the identity the unit last reported (a reconnection may replace it). Any thread.
    virtual ZVControlInfo info() const = 0;
    virtual IControlRotatingArm& arm() = 0;
    virtual IControlLaser& laser() = 0;
    virtual IControlMems& mems() = 0;
    virtual IControlOpd& opd() = 0;
    virtual IControlFluo& fluo() = 0;
    virtual IControlExtra& extra() = 0;
    /// Stores the trigger, then sends it; throws Disconnection when the device is not ready.
    virtual void setTrigger(const TriggerParams& trigger) = 0;
    virtual TriggerParams trigger() const = 0;
    /// Sends only a change; the state is kept across reconnections.
    virtual void setWhiteLight(bool on) = 0;
    virtual void setAcquisitionTrigger() = 0;
    virtual void setCalibrationTrigger() = 0;
    /// Waits until the unit echoes a synchronisation, the device disconnects or timeout passes
    /// (logged). Throws Disconnection only when the device is not ready. Never on the serial worker.
    virtual void synchronise(std::chrono::milliseconds timeout) = 0;
    /// The waits for the unit's hardware to settle after the commands sent so far (a laser's power,
    /// a mirror, a stored table): the steady clock for a unit on a computer's port; an emulated
    /// unit applies each command as it reads it, and its waits end once the commands are written.
    virtual const DelayProvider& settleDelays() const { return tools::defaultDelayProvider(); }
    /// The pause a timer keeps for the unit's hardware to settle: duration for a unit on a
    /// computer's port, none for an emulated unit (a settle wait for the rest at the pause's end
    /// then covers the commands sent before it).
    virtual std::chrono::milliseconds settlePause(std::chrono::milliseconds duration) const { return duration; }
    /// The handle alive, or a new one that suspends the ping.
    virtual std::shared_ptr<IPingDisabler> pingDisabler() = 0;
    /// Moves the device's own Qt objects (its events object, its serial device or binding) to
    /// thread, for an owner that built the device on one thread and drives it from another. Call it
    /// on the thread they live on, before the device is used from thread. Does nothing by default.
    virtual void moveToThread(QThread* thread) { (void)thread; }
};

} // namespace zv::devices
