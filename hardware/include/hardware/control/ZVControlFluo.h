#pragma once

// The fluorescence light trigger on the control unit.
//
// Threads: called from the microscope layer's device thread; the light state is atomic.

#include <hardware/control/IControlFluo.h>

#include <atomic>

namespace zv::devices {

class SerialDevice;

class ZVControlFluo : public IControlFluo
{
public:
    explicit ZVControlFluo(SerialDevice& device);

    void setFluo(bool on) override;
    void setFluoTrigger(std::int64_t period, std::int64_t exposure) override;
    void startFluoBurst(std::uint64_t count) override;
    /// Nothing to reset: the light state is the unit's.
    void reset() {}

private:
    SerialDevice& m_device;
    std::atomic<bool> m_on{false};
};

} // namespace zv::devices
