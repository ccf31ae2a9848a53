#include "hardware/control/ZVControlLaser.h"

#include "hardware/DeviceEvents.h"
#include "hardware/LogAndThrow.h"
#include "hardware/control/ControlCommands.h"
#include "hardware/control/ZVControlInfoStore.h"
#include "hardware/serial/SerialDevice.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::devices {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

} // namespace

ZVControlLaser::ZVControlLaser(SerialDevice& device, const ZVControlInfoStore& info, ZVControlDeviceEvents& events)
    : m_device(device), m_info(info), m_events(events)
{
}

int ZVControlLaser::laser()
{
    return m_selection;
}

void ZVControlLaser::setLaser(int selection)
{
    // Until a selection has been sent on this connection the unit's own is not known: a link that
    // dropped while the laser was on comes back with it still on, so "off" must go out too.
    if (m_selectionSent && selection == m_selection)
        return;
    m_device.send(std::make_unique<SetLaser>(selection), false);
    m_selection = selection;
    m_selectionSent = true;
}

bool ZVControlLaser::resistanceAccepted(std::uint64_t value, bool temporary) const
{
    const char* marker = temporary ? "temp " : "";
    if (value >= 256) {
        log()->error("{}:{} Value not allowed for {}laser resistance (DAC): {}", ZV_HERE, marker, value);
        return false;
    }
    if (m_info.get().electronicsRevision <= 1) {
        log()->warn("{}:{} DAC not implemented for older electronics revisions", ZV_HERE);
        return false;
    }
    if (m_selection == LaserOff) {
        log()->warn("{}:{} Laser not turned on, {}DAC value not sent", ZV_HERE, marker);
        return false;
    }
    return true;
}

std::uint64_t ZVControlLaser::resistance()
{
    return m_resistance;
}

void ZVControlLaser::setTemporaryResistance(std::uint64_t value)
{
    if (!resistanceAccepted(value, true))
        return;
    m_resistance = value;
    m_device.send(std::make_unique<SetLaserIntensity>(value, true, LaserRI), false);
}

std::uint64_t ZVControlLaser::storedResistance()
{
    return m_storedResistance;
}

void ZVControlLaser::setResistance(std::uint64_t value)
{
    if (!resistanceAccepted(value, false))
        return;
    m_resistance = value;
    m_storedResistance = value;
    m_device.send(std::make_unique<SetLaserIntensity>(value, false, LaserRI), false);
}

std::uint64_t ZVControlLaser::autofocusResistance()
{
    return m_autofocusResistance;
}

void ZVControlLaser::setReferenceBeam(bool on)
{
    m_device.send(std::make_unique<SetReferenceBeam>(on), false);
    emit m_events.referenceBeamChangeRequested(on);
}

void ZVControlLaser::setObjectBeam(bool on)
{
    m_device.send(std::make_unique<SetObjectBeam>(on), false);
    emit m_events.objectBeamChangeRequested(on);
}

void ZVControlLaser::setAutofocusResistance(std::uint64_t value)
{
    if (!hasHardwareAutofocus(m_info.get().model))
        hardware::logAndThrow<zv::RuntimeError>(ZV_HERE, "Device not compatible for this command.");
    if (!resistanceAccepted(value, false))
        return;
    m_autofocusResistance = value;
    m_device.send(std::make_unique<SetLaserIntensity>(value, false, LaserAF), false);
}

void ZVControlLaser::setModulation(std::uint64_t value)
{
    if (value >= 128) {
        log()->error("{}:{} Error setting Laser Modulation to {}", ZV_HERE, value);
        return;
    }
    if (m_info.get().electronicsRevision <= 1) {
        log()->warn("{}:{} Modulation not implemented for older electronics revisions", ZV_HERE);
        return;
    }
    m_modulation = value;
    m_device.send(std::make_unique<SetLaserModulation>(value), false);
}

std::uint64_t ZVControlLaser::modulation()
{
    return m_modulation;
}

void ZVControlLaser::reset()
{
    m_selection = LaserOff;
    m_selectionSent = false;
}

void ZVControlLaser::storeResistance(std::uint64_t value)
{
    m_resistance = value;
    m_storedResistance = value;
}

void ZVControlLaser::storeModulation(std::uint64_t value)
{
    m_modulation = value;
}

void ZVControlLaser::storeAutofocusResistance(std::uint64_t value)
{
    m_autofocusResistance = value;
}

} // namespace zv::devices
