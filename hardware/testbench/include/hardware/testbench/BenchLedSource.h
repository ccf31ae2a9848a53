#pragma once

// The emulated LED light source's controller for a bench: every status line the emulated source
// sends ("CSS" and three channel states) sets the bench's LED intensity to that of the brightest
// selected channel, as a fraction of 100. The channel's on/off letter is not read: the system's
// driver marks every channel off, because the control unit's fluorescence trigger switches the
// selected channel on for each exposure; the emulated camera runs free, so the bench takes every
// fluorescence frame as one lit by such a pulse. A channel reported switched off ("C", letter,
// intensity, "F") turns the LED off; the emulated source leaves its channel states as they were,
// so the status line that follows the report is not taken. The switch-off commands ("CSF") the
// source took are counted: every device reset of the microscope sends one.
//
// Threads: filterCommand and filterReply run on the emulated port's threads; switchOffs on any.

#include <hardware/serial/MockSerialPortController.h>

#include <atomic>
#include <memory>

namespace zv::devices::bench {

class OpticalBench;

class BenchLedSource : public MockSerialPortController
{
public:
    explicit BenchLedSource(std::shared_ptr<OpticalBench> bench);
    int filterCommand(const std::string& command) override;
    int filterReply(const std::string& line) override;
    /// The switch-off commands taken so far.
    int switchOffs() const { return m_switchOffs.load(); }

private:
    std::shared_ptr<OpticalBench> m_bench;
    std::atomic<bool> m_switchedOff{false};
    std::atomic<int> m_switchOffs{0};
};

} // namespace zv::devices::bench
