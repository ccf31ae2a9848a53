#include "FftLoad.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace zv::gpu::host {
namespace {

// Below this the rest of the machine is taken as quiet: the odd daemon, a terminal.
constexpr double QUIET_CORES = 0.5;
// Readings closer than this are too coarse at the kernel's 100 ticks a second.
constexpr std::chrono::milliseconds SHORTEST_WINDOW{250};
// An idle stretch is looked for again for this long before a re-measurement waits aside.
constexpr std::chrono::milliseconds PATIENCE{5000};

enum class Forced
{
    None,
    Idle,
    Busy,
};

Forced forced()
{
    const char* text = std::getenv("ZV_FFTW_LOAD");
    const std::string_view mode = text != nullptr ? text : "";
    return mode == "idle" ? Forced::Idle : mode == "busy" ? Forced::Busy : Forced::None;
}

double ticksPerSecond()
{
    static const double ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? static_cast<double>(value) : 100.0;
    }();
    return ticks;
}

} // namespace

FftLoad::FftLoad()
{
    // Raised before the first reading, so that no work started after it goes uncounted.
    detail::watchingLayerWork.store(true, std::memory_order_relaxed);
    m_start = read();
}

FftLoad::~FftLoad()
{
    detail::watchingLayerWork.store(false, std::memory_order_relaxed);
}

FftLoad::Counters FftLoad::read()
{
    Counters counters;
    counters.wall = std::chrono::steady_clock::now();
    counters.layerWork = detail::layerWork.load(std::memory_order_relaxed);
    std::ifstream stat("/proc/stat");
    std::string cpu;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    if (!(stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || cpu != "cpu")
        return counters;
    counters.machineBusy = user + nice + system + irq + softirq + steal;
    counters.machineAll = counters.machineBusy + idle + iowait;
    std::ifstream self("/proc/self/stat");
    std::string line;
    std::getline(self, line);
    // The command name in parentheses may hold spaces: the fields are counted after it.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return counters;
    std::istringstream fields(line.substr(close + 1));
    std::string skip;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt, then utime stime
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return counters;
    counters.process = utime + stime;
    counters.valid = true;
    return counters;
}

bool FftLoad::busyBetween(const Counters& from, const Counters& to, double processAllowance)
{
    if (to.layerWork != from.layerWork)
        return true;
    if (!from.valid || !to.valid || to.machineAll <= from.machineAll)
        return true; // nothing to tell a quiet machine by
    const double seconds = std::chrono::duration<double>(to.wall - from.wall).count();
    const double cores = static_cast<double>(std::max(1u, std::thread::hardware_concurrency()));
    const double machine = static_cast<double>(to.machineBusy - from.machineBusy)
                           / static_cast<double>(to.machineAll - from.machineAll) * cores;
    const double process = static_cast<double>(to.process - from.process) / ticksPerSecond() / seconds;
    return machine - process > QUIET_CORES || process > processAllowance + QUIET_CORES;
}

bool FftLoad::busy(int planThreads) const
{
    if (const Forced verdict = forced(); verdict != Forced::None)
        return verdict == Forced::Busy;
    // A short measurement is judged over the shortest window that the tick counts can tell.
    std::this_thread::sleep_until(m_start.wall + SHORTEST_WINDOW);
    return busyBetween(m_start, read(), planThreads);
}

bool FftLoad::idleFor(std::chrono::duration<double> stretch)
{
    const Forced verdict = forced();
    if (verdict == Forced::Busy)
        return false;
    const FftLoad load;
    const auto end = load.m_start.wall
                     + std::max<std::chrono::steady_clock::duration>(
                         SHORTEST_WINDOW, std::chrono::duration_cast<std::chrono::steady_clock::duration>(stretch));
    for (auto next = load.m_start.wall + SHORTEST_WINDOW;; next += SHORTEST_WINDOW) {
        std::this_thread::sleep_until(std::min(next, end));
        const Counters now = read();
        const bool busy =
            verdict == Forced::Idle ? now.layerWork != load.m_start.layerWork : busyBetween(load.m_start, now, 0);
        if (busy)
            return false;
        if (now.wall >= end)
            return true;
    }
}

std::chrono::milliseconds FftLoad::patience()
{
    return forced() == Forced::Busy ? std::chrono::milliseconds{0} : PATIENCE;
}

} // namespace zv::gpu::host
