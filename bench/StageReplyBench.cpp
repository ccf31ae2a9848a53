// Command-to-reply latency of the stage's position command "P": through the emulated serial port
// (the emulator in this process) and through a pseudo-terminal to the emulator in a child process
// (zv_serial_peer), each through the real serial device and its worker. Reports each mean
// latency as a fraction of the 150 ms reply time-out (small is good: the time-out has room).

#include "SerialPeerProcess.h"

#include <hardware/factory/MockStagePortController.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/stage/PriorMockPort.h>
#include <hardware/stage/PriorStageSerial.h>
#include <hardware/stage/PriorTransactions.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace {

using namespace zv::devices;

constexpr int EMULATED_PORT = 96;
constexpr int PTY_PORT = 95;
constexpr double REPLY_TIMEOUT_SECONDS = 0.150;

std::map<std::string, double> meanSeconds;

class NumberedStageSerial : public PriorStageSerial
{
public:
    explicit NumberedStageSerial(int portNumber) : m_portNumber(portNumber) {}
    bool acceptsPort(const SerialPortInfo& port) const override { return port.portNumber == m_portNumber; }

private:
    int m_portNumber;
};

// Asks for the position once per iteration and waits for it.
void askPositions(benchmark::State& state, PriorStageSerial& serial)
{
    std::mutex mutex;
    std::condition_variable heard;
    long positions = 0;
    setPositionListener([&](const zv::Position&, bool) {
        const std::lock_guard lock(mutex);
        ++positions;
        heard.notify_all();
    });
    serial.setReadyCheck([] { return true; });
    serial.start();
    if (serial.portNumber() < 0) {
        state.SkipWithError("the port did not open");
        setPositionListener({});
        return;
    }
    long asked = 0;
    for (auto _ : state) {
        serial.send(std::make_unique<GetPosition>(false), false);
        ++asked;
        std::unique_lock lock(mutex);
        heard.wait(lock, [&] { return positions == asked; });
    }
    setPositionListener({});
}

void BM_PositionThroughEmulatedPort(benchmark::State& state)
{
    auto stage = std::make_shared<MockStagePortController>(zv::Distance(0.01), std::chrono::milliseconds(0));
    SerialPortEnumerator::instance().registerMockPort(
        {EMULATED_PORT, L"Bench", L""},
        [stage](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
            return std::make_unique<PriorMockPort>(stage, nullptr, lines, loss);
        });
    {
        NumberedStageSerial serial(EMULATED_PORT);
        askPositions(state, serial);
    }
    SerialPortEnumerator::instance().unregisterAllMockPorts();
}

void BM_PositionThroughPtyPeer(benchmark::State& state)
{
    zv::devices::testing::SerialPeerProcess peer("stage");
    ::setenv("ZV_SERIAL_SYSFS_ROOT", "/nonexistent", 1);
    ::setenv("ZV_SERIAL_PORTS", (std::to_string(PTY_PORT) + "=" + peer.terminalPath()).c_str(), 1);
    peer.start();
    NumberedStageSerial serial(PTY_PORT);
    askPositions(state, serial);
}

BENCHMARK(BM_PositionThroughEmulatedPort)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PositionThroughPtyPeer)->Unit(benchmark::kMicrosecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0)
                meanSeconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [name, seconds] : meanSeconds)
            std::printf("%s: %.1f us per \"P\", %.5f of the 150 ms reply time-out\n", name.c_str(), seconds * 1e6,
                        seconds / REPLY_TIMEOUT_SECONDS);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv); // the serial device posts its connected signal
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
