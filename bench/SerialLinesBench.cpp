// Lines per second from a pseudo-terminal through the serial port, the serial device's worker and
// its message handler, against the floor: a plain termios read loop that cuts the same bytes
// into lines on the same kind of terminal. Reports the ratio (1 is as fast as the floor).

#include <hardware/serial/SerialDevice.h>

#include <benchmark/benchmark.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int LINES = 20000;
constexpr int PORT = 77;
const std::string LINE = "POS 123456,-654321,42\r\n";

double floorRate = 0;
double deviceRate = 0;

struct Pty
{
    int master = -1;
    int slave = -1;
    std::string path;

    Pty()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            std::abort();
        path = name;
        termios settings{};
        ::tcgetattr(slave, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

std::string burst()
{
    std::string bytes;
    bytes.reserve(LINE.size() * LINES);
    for (int i = 0; i < LINES; ++i)
        bytes += LINE;
    return bytes;
}

void writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            std::abort();
        done += static_cast<std::size_t>(written);
    }
}

void BM_TermiosReadLoop(benchmark::State& state)
{
    const Pty pty;
    const std::string bytes = burst();
    char buffer[4096];
    for (auto _ : state) {
        std::thread writer([&] { writeAll(pty.master, bytes); });
        int lines = 0;
        std::string rest;
        while (lines < LINES) {
            const auto got = ::read(pty.slave, buffer, sizeof buffer);
            if (got <= 0)
                std::abort();
            rest.append(buffer, static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (auto end = rest.find("\r\n"); end != std::string::npos; end = rest.find("\r\n", start)) {
                std::string line = rest.substr(start, end - start);
                benchmark::DoNotOptimize(line);
                ++lines;
                start = end + 2;
            }
            rest.erase(0, start);
        }
        writer.join();
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}

class CountingDevice : public zv::devices::SerialDevice
{
public:
    CountingDevice()
        : SerialDevice(
            {115200, 0, 0, 0, 8, "\n", "\r\n", zv::devices::ModuleType::Control},
            [this](const std::string&) { onLine(); }, {}, zv::devices::SerialVerbosityArgument::Default)
    {
    }
    ~CountingDevice() override { stop(); }

    std::string name() const override { return "Bench"; }
    bool acceptsPort(const zv::devices::SerialPortInfo& port) const override { return port.portNumber == PORT; }
    void prepareDisconnection() override {}
    void checkConfiguration() override {}

    void waitFor(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_lines >= count; });
        m_lines = 0;
    }

private:
    void onLine()
    {
        const std::lock_guard lock(m_mutex);
        if (++m_lines == LINES)
            m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_lines = 0;
};

void BM_SerialDeviceLines(benchmark::State& state)
{
    const Pty pty;
    ::setenv("ZV_SERIAL_SYSFS_ROOT", "/nonexistent", 1);
    ::setenv("ZV_SERIAL_PORTS", (std::to_string(PORT) + "=" + pty.path).c_str(), 1);
    CountingDevice device;
    device.start();
    if (device.portNumber() != PORT) {
        state.SkipWithError("the pseudo-terminal did not open");
        return;
    }
    const std::string bytes = burst();
    for (auto _ : state) {
        std::thread writer([&] { writeAll(pty.master, bytes); });
        device.waitFor(LINES);
        writer.join();
    }
    state.SetItemsProcessed(state.iterations() * LINES);
}

BENCHMARK(BM_TermiosReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialDeviceLines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console table, then the device's rate as a fraction of the floor's.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto found = run.counters.find("items_per_second");
            if (run.error_occurred || found == run.counters.end())
                continue;
            if (run.benchmark_name().rfind("BM_TermiosReadLoop", 0) == 0)
                floorRate = found->second.value;
            else if (run.benchmark_name().rfind("BM_SerialDeviceLines", 0) == 0)
                deviceRate = found->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (floorRate > 0 && deviceRate > 0)
            std::printf("serial device lines / termios read loop lines: %.3f (%.0f vs %.0f lines/s)\n",
                        deviceRate / floorRate, deviceRate, floorRate);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv); // the device posts its connected signal
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
