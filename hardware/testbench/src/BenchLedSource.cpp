/*
 * Reads along with the emulated LED source's traffic and keeps the bench's LED intensity in step
 * with it. The base class still decides on every command and reply.
 */
#include "hardware/testbench/BenchLedSource.h"

#include "hardware/testbench/OpticalBench.h"

#include <algorithm>
#include <cctype>

namespace zv::devices::bench {

namespace {

constexpr std::size_t CHANNEL_LENGTH = 6; // letter, selected S/X, on N/F, three digits

} // namespace

BenchLedSource::BenchLedSource(std::shared_ptr<OpticalBench> bench) : m_bench(std::move(bench)) {}

int BenchLedSource::filterCommand(const std::string& command)
{
    const int decision = MockSerialPortController::filterCommand(command);
    if (decision == 0 && command == "CSF")
        ++m_switchOffs;
    return decision;
}

int BenchLedSource::filterReply(const std::string& line)
{
    const auto digits = [](const std::string& text) {
        return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (line.size() == 6 && line[0] == 'C' && line[5] == 'F' && digits(line.substr(2, 3))) {
        m_bench->setLedIntensity(0.0);
        m_switchedOff = true;
        return MockSerialPortController::filterReply(line);
    }
    if (line.size() != 3 + 3 * CHANNEL_LENGTH || line.compare(0, 3, "CSS") != 0)
        return MockSerialPortController::filterReply(line);
    // The first status line after a switch-off reply leaves the intensity at 0; exchange clears
    // the flag, so the next one counts again.
    if (m_switchedOff.exchange(false))
        return MockSerialPortController::filterReply(line);
    double brightest = 0.0;
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const std::string state = line.substr(3 + channel * CHANNEL_LENGTH, CHANNEL_LENGTH);
        // The on flag N/F is not looked at: a selected channel with the digits 050 gives 0.5.
        // Unselected or malformed channels are skipped, and if none is left the intensity becomes
        // 0.
        if (state[1] != 'S' || !digits(state.substr(3)))
            continue;
        brightest = std::max(brightest, std::stoi(state.substr(3)) / 100.0);
    }
    m_bench->setLedIntensity(brightest);
    return MockSerialPortController::filterReply(line);
}

} // namespace zv::devices::bench
