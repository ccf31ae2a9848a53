#pragma once

// The state of the control-unit device. Members are built in declaration order and destroyed in
// reverse: the sub-devices go before the serial device, which goes before the records it refers to.

#include "hardware/DeviceEvents.h"
#include "hardware/control/ControlCommands.h"
#include "hardware/control/ControlReplyHandlers.h"
#include "hardware/control/ZVControl.h"
#include "hardware/control/ZVControlArm.h"
#include "hardware/control/ZVControlExtra.h"
#include "hardware/control/ZVControlFluo.h"
#include "hardware/control/ZVControlInfoStore.h"
#include "hardware/control/ZVControlLaser.h"
#include "hardware/control/ZVControlMEMS.h"
#include "hardware/control/ZVControlOPD.h"
#include "hardware/control/ZVControlSerial.h"

#include <QObject>
#include <QProcess>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

namespace zv::devices {

/// Suspends the ping while it lives. It refers to the ping's switch weakly: released after its
/// device is gone, it does nothing.
class PingDisabler : public IPingDisabler
{
public:
    explicit PingDisabler(ZVControlSerial& serial);
    ~PingDisabler() override;
    PingDisabler(const PingDisabler&) = delete;
    PingDisabler& operator=(const PingDisabler&) = delete;

private:
    std::weak_ptr<ZVControlSerial::PingSwitch> m_switch;
};

class ZVControl::Pimpl : public QObject
{
    Q_OBJECT
public:
    Pimpl(const SerialFactory& makeSerial, const appConfig::AcquisitionConfig& acquisition,
          const std::set<ZvModel>& acceptedModels);
    ~Pimpl() override;

    bool isModelSupported(ZvModel model) const;
    void onReady();

    ZVControlInfoStore info;
    std::uint64_t uploadAttempts = 0;
    TriggerParams currentTrigger;
    TriggerParams acquisitionTrigger;
    TriggerParams calibrationTrigger;
    ZVControlDeviceEvents events;
    std::unique_ptr<ZVControlSerial> serial;
    std::weak_ptr<PingDisabler> pingDisabler;
    std::set<ZvModel> acceptedModels;
    ZVControlArm arm;
    ZVControlLaser laser;
    ZVControlMEMS mems;
    ZVControlOPD opd;
    ZVControlFluo fluo;
    ZVControlExtra extra;
    std::atomic<bool> whiteLight{false};
    std::atomic<bool> readyReceived{false};
    std::atomic<bool> configureSynchronised{false};

public slots:
    /// After identification: model acceptance, firmware version, upload of an outdated one.
    void checkFirmware();

private:
    SerialDevice::Action identifyDevice();
    SerialDevice::Action resetInternalState();
    void onFirmwareUpdateFinished(QProcess& process, int exitCode, QProcess::ExitStatus exitStatus);
    void onFirmwareUpdateFailedToStart(QProcess& process);
};

} // namespace zv::devices
