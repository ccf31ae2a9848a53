#pragma once

// The control unit's extra commands: synchronisation, park position, identity settings, raw
// lines and a white-light burst; laser and arm settings are forwarded to their sub-devices.
//
// Threads: called from the microscope layer's device thread, which also owns the stored
// configuration it is given.

#include <hardware/control/IControlExtra.h>

#include <chrono>

namespace zv {
struct Configuration;
}

namespace zv::devices {

class SerialDevice;
class ZVControlArm;
class ZVControlLaser;
class ZVControlInfoStore;

class ZVControlExtra : public IControlExtra
{
public:
    /// configuration is the one the serial device stores for the connected unit.
    ZVControlExtra(SerialDevice& device, Configuration& configuration, const ZVControlInfoStore& info,
                   ZVControlLaser& laser, ZVControlArm& arm);

    void waitForSynchroniseInit() override;
    int parkPosition() override;
    void setParkPosition(int position) override;
    void setLaserResistance(std::uint64_t value) override;
    std::uint64_t laserModulation() override;
    void setLaserModulation(std::uint64_t value) override;
    void setAutofocusLaserResistance(std::uint64_t value) override;
    void setArmRotationSpeed(int value) override;
    void whiteLightBurst() override;
    void setSerialNumber(std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4, std::int32_t v5,
                         std::int32_t v6, std::int32_t v7, std::int32_t v8, bool force) override;
    void setElectronicsRevision(std::int32_t a, std::int32_t b, std::int32_t c, bool force) override;
    void setModel(const std::string& model) override;
    void sendRaw(const std::string& text) override;
    bool skipOptionalReplies() override;
    void setSkipOptionalReplies(bool skip) override;

    /// The synchronisation's own wait, and how long waitForSynchroniseInit waits at most: its
    /// four writes plus half a second.
    static constexpr std::chrono::milliseconds SYNCHRONISE_TIMEOUT{300};
    static constexpr std::chrono::milliseconds SYNCHRONISE_WAIT =
        4 * SYNCHRONISE_TIMEOUT + std::chrono::milliseconds(500);

private:
    SerialDevice& m_device;
    Configuration& m_configuration;
    [[maybe_unused]] const ZVControlInfoStore& m_info;
    ZVControlLaser& m_laser;
    ZVControlArm& m_arm;
};

} // namespace zv::devices
