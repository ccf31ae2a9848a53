#pragma once

// The emulated control unit's controller for a bench: every command line the unit accepts reaches
// the bench, which follows the optical state from it.
//
// Threads: commandAccepted runs on the port's writing thread.

#include <hardware/control/ZVControlMockPort.h>
#include <hardware/serial/MockSerialPortController.h>

#include <memory>

namespace zv::devices::bench {

class OpticalBench;

class BenchControlUnit : public MockSerialPortController, public IControlUnitObserver
{
public:
    explicit BenchControlUnit(std::shared_ptr<OpticalBench> bench);
    void commandAccepted(const std::string& command) override;

private:
    std::shared_ptr<OpticalBench> m_bench;
};

} // namespace zv::devices::bench
