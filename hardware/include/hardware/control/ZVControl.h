#pragma once

// The device object of the control unit. It owns the control unit's serial device, the six
// sub-devices, the unit's identity and the camera triggers, and drives the serial device's life
// cycle: identification (handshake, welcome block, then the firmware check), configuration (the
// sub-devices reset, the autofocus mirrors, the park position, the trigger and a synchronisation,
// completed by the unit's "READY"), and the keep-alive ping.
//
// Firmware check: a model outside the accepted set is reported incompatible and the device is
// stopped; firmware 99.99.99.0 or the expected one is reported connected; an outdated one is
// replaced once per device object by running the upload tool ("/bin/sh updateFW.sh <device path>")
// in the firmware folder, the environment variable ZV_FIRMWARE_DIR or else "firmware" beside the
// binaries. An upload that fails, cannot start or is not allowed emits firmwareLoadingError,
// which stops the device.
//
// Threads: see IZVControlDevice. The firmware check and the upload's outcome run on the thread
// that built the device, which must run a Qt event loop; configured is emitted from the serial
// worker.

#include <definitions/ZvModel.h>
#include <hardware/control/IZVControlDevice.h>

#include <functional>
#include <memory>
#include <set>

namespace zv::appConfig {
struct AcquisitionConfig;
}

namespace zv::devices {

class ZVControlInfoStore;
class ZVControlSerial;

/// Accepts every model.
extern const std::set<ZvModel> acceptAllZvModels;

/// The firmware folder: ZV_FIRMWARE_DIR when set, else "firmware" in the binaries' folder.
std::string firmwareFolder();

class ZVControl : public IZVControlDevice
{
public:
    using SerialFactory = std::function<std::unique_ptr<ZVControlSerial>(ZVControlInfoStore&, const TriggerParams&)>;

    /// makeSerial is called once; an empty one throws std::bad_function_call. The trigger periods
    /// come from acquisition: an arm turn time, holograms per set or calibration frame rate of 0
    /// or less is logged and refused with zv::LogicError.
    ZVControl(const SerialFactory& makeSerial, const appConfig::AcquisitionConfig& acquisition,
              const std::set<ZvModel>& acceptedModels);
    ~ZVControl() override;
    ZVControl(const ZVControl&) = delete;
    ZVControl& operator=(const ZVControl&) = delete;

    /// The serial device, whose life cycle the owner drives.
    ZVControlSerial& serial();

    bool isReady() const override;
    ZVControlDeviceEvents& events() override;
    void moveToThread(QThread* thread) override;
    void applyConfiguration(const Configuration& configuration) override;
    ZVControlInfo info() const override;
    IControlRotatingArm& arm() override;
    IControlLaser& laser() override;
    IControlMems& mems() override;
    IControlOpd& opd() override;
    IControlFluo& fluo() override;
    IControlExtra& extra() override;
    void setTrigger(const TriggerParams& trigger) override;
    TriggerParams trigger() const override;
    void setWhiteLight(bool on) override;
    void setAcquisitionTrigger() override;
    void setCalibrationTrigger() override;
    void synchronise(std::chrono::milliseconds timeout) override;
    std::shared_ptr<IPingDisabler> pingDisabler() override;
    const DelayProvider& settleDelays() const override;
    std::chrono::milliseconds settlePause(std::chrono::milliseconds duration) const override;

    class Pimpl;

private:
    std::unique_ptr<Pimpl> m_d;
};

} // namespace zv::devices
