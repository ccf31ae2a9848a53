#pragma once

// Whether the machine and this process leave the planner's measurements alone. FFTW picks a plan
// by timing its candidates: while other threads of the process or other processes take cores,
// the times it compares are the contention's, and its pick may run far slower once the machine
// is quiet. A measurement is taken as quiet only when, for its whole span, the layer ran no
// transform or kernel for anyone else, the process took no more than the planner's own threads,
// and the rest of the machine stayed below half a core.
//
// ZV_FFTW_LOAD=idle or busy gives the verdict instead of reading the counters (for tests). An idle
// stretch still ends at the layer's own work under "idle": that work is the process's, not a
// reading of the machine.

#include <atomic>
#include <chrono>

namespace zv::gpu::host {

namespace detail {
inline std::atomic<bool> watchingLayerWork{false};
inline std::atomic<long> layerWork{0};
} // namespace detail

/// Called by every transform execution and kernel launch of the layer: counted only while the
/// planner measures, so that the common case costs one relaxed load.
inline void noteLayerWork()
{
    if (detail::watchingLayerWork.load(std::memory_order_relaxed))
        detail::layerWork.fetch_add(1, std::memory_order_relaxed);
}

class FftLoad
{
public:
    /// Starts watching (for the planner thread, around one measurement).
    FftLoad();
    ~FftLoad();
    FftLoad(const FftLoad&) = delete;
    FftLoad& operator=(const FftLoad&) = delete;

    /// Whether anything but a measurement on planThreads threads ran since the start.
    bool busy(int planThreads) const;

    /// Watches the machine for stretch (a quarter of a second at the least): true when this
    /// process and the others leave it idle all along; false as soon as a quarter shows them at
    /// work.
    static bool idleFor(std::chrono::duration<double> stretch);

    /// How long idleFor is tried again before a waiting re-measurement is put aside: five seconds,
    /// none under a forced "busy".
    static std::chrono::milliseconds patience();

private:
    struct Counters
    {
        std::chrono::steady_clock::time_point wall;
        long long machineBusy = 0; // ticks of every core, all processes
        long long machineAll = 0;
        long long process = 0; // ticks of this process
        long layerWork = 0;
        bool valid = false;
    };

    static Counters read();
    // Foreign load in cores and the process's own, from two readings.
    static bool busyBetween(const Counters& from, const Counters& to, double processAllowance);

    Counters m_start;
};

} // namespace zv::gpu::host
