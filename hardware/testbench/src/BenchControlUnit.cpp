/*
 * Passes each command the emulated control unit accepts to the shared optical bench, which changes
 * its light path accordingly.
 */
#include "hardware/testbench/BenchControlUnit.h"

#include "hardware/testbench/OpticalBench.h"

namespace zv::devices::bench {

BenchControlUnit::BenchControlUnit(std::shared_ptr<OpticalBench> bench) : m_bench(std::move(bench)) {}

void BenchControlUnit::commandAccepted(const std::string& command)
{
    m_bench->applyControlCommand(command);
}

} // namespace zv::devices::bench
