#pragma once

// The lasers on the control unit. A resistance goes out only when it is below 256, the
// electronics know it (revision 2 or later) and a laser is on.
//
// Threads: operations on the microscope layer's device thread; the welcome block stores its
// values on the serial device's worker, so the four numbers are atomics. The selection belongs
// to the calling thread.

#include <hardware/control/IControlLaser.h>

#include <atomic>

namespace zv::devices {

class SerialDevice;
class ZVControlDeviceEvents;
class ZVControlInfoStore;

class ZVControlLaser : public IControlLaser
{
public:
    ZVControlLaser(SerialDevice& device, const ZVControlInfoStore& info, ZVControlDeviceEvents& events);

    int laser() override;
    void setLaser(int selection) override;
    std::uint64_t resistance() override;
    void setTemporaryResistance(std::uint64_t value) override;
    std::uint64_t storedResistance() override;
    void setResistance(std::uint64_t value) override;
    std::uint64_t autofocusResistance() override;
    void setReferenceBeam(bool on) override;
    void setObjectBeam(bool on) override;

    /// Throws zv::RuntimeError on a model without the autofocus laser.
    void setAutofocusResistance(std::uint64_t value);
    /// Below 128 and on revision 2 or later only; anything else is logged and dropped.
    void setModulation(std::uint64_t value);
    std::uint64_t modulation();
    /// The selection becomes 0; nothing is sent, and the next setLaser is sent whatever it selects.
    void reset();

    // The welcome block's values, stored without sending.
    void storeResistance(std::uint64_t value);
    void storeModulation(std::uint64_t value);
    void storeAutofocusResistance(std::uint64_t value);

private:
    bool resistanceAccepted(std::uint64_t value, bool temporary) const;

    SerialDevice& m_device;
    const ZVControlInfoStore& m_info;
    ZVControlDeviceEvents& m_events;
    int m_selection = 0;
    bool m_selectionSent = false;
    std::atomic<std::uint64_t> m_resistance{0};
    std::atomic<std::uint64_t> m_storedResistance{0};
    std::atomic<std::uint64_t> m_autofocusResistance{0};
    std::atomic<std::uint64_t> m_modulation{0};
};

} // namespace zv::devices
