#pragma once

// The emulated LED light source's controller for a bench: every status line the emulated source
// sends ("CSS" and three channel states) sets the bench's LED intensity to that of the brightest
// channel that is selected and on, as a fraction of 100. A channel reported switched off ("C",
// letter, intensity, "F") turns the LED off; the emulated source leaves its channel states as
// they were, so the status line that follows the report is not taken.
//
// Threads: filterReply runs on the emulated port's threads.

#include <hardware/serial/MockSerialPortController.h>

#include <atomic>
#include <memory>

namespace zv::devices::bench {

class OpticalBench;

class BenchLedSource : public MockSerialPortController
{
public:
    explicit BenchLedSource(std::shared_ptr<OpticalBench> bench);
    int filterReply(const std::string& line) override;

private:
    std::shared_ptr<OpticalBench> m_bench;
    std::atomic<bool> m_switchedOff{false};
};

} // namespace zv::devices::bench
