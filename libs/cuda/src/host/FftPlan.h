#pragma once

// A transform as the host back-end executes it: one FFTW plan of the whole transform, or the
// whole transform done one dimension at a time with one-dimensional FFTW plans over its lines.
//
// The second form serves the first use of a large multi-dimensional transform that wisdom
// does not hold, until the measured plan is swapped in. FFTW's estimate of the whole transform
// walks the outer dimensions' lines at their stride, far apart in memory, and on shapes larger
// than the cache runs several times slower than the measured plan (up to ten times on
// 1024 x 1024); measuring takes longer than many first uses have. The lines' form is planned as
// fast as an estimate: the innermost dimension runs along its contiguous rows, and every other
// dimension on blocks of neighbouring lines copied into a contiguous buffer, transformed there
// and copied back, so that it reads and writes whole cache lines. It gives the same transform
// to round-off.

#include <fftw3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zv::gpu::host {

struct FftShape
{
    int rank;
    std::array<int, 3> n;
    int batch;

    auto operator<=>(const FftShape&) const = default;
};

struct FftPlanKey
{
    FftShape shape;
    int sign;
    bool inPlace;
    bool aligned;
    bool serial; // single-threaded plan for a thread under ScopedSerialExecution

    auto operator<=>(const FftPlanKey&) const = default;
};

/// Samples of a shape's whole batch.
long elementCount(const FftShape& shape);

class FftPlan
{
public:
    /// Owns whole; its FFTW plans are destroyed by the planner (takeFftwPlans), never here.
    explicit FftPlan(fftwf_plan whole);
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;

    /// Shapes for which the lines' form pays: rank 2 or 3, larger than the cache.
    static bool linesPay(const FftShape& shape);

    /// The lines' form of the transform, from FFTW estimate plans; it spreads the lines of
    /// each pass over up to threads of OpenMP's threads. Null when FFTW cannot plan a line. The caller holds the
    /// planner lock, with FFTW set to plan for one thread.
    static std::unique_ptr<FftPlan> byLines(const FftShape& shape, int sign, bool aligned, int threads);

    /// Transforms in into out (the same array: in place). Thread-safe; the arrays have the
    /// alignment the plan was made for.
    void execute(fftwf_complex* in, fftwf_complex* out) const;

    /// Hands the FFTW plans over for destruction under the planner lock.
    std::vector<fftwf_plan> takeFftwPlans();

    /// Times the executions against recordedSeconds, the time on record for this plan: slow is
    /// called once, on the executing thread, when the best of a few executions in a row runs
    /// over SLOW_FACTOR times it. Before the plan is shared.
    void watch(double recordedSeconds, std::function<void()> slow);

    static constexpr double SLOW_FACTOR = 1.15;

private:
    FftPlan() = default;

    struct Watch
    {
        std::int64_t recordedNs;
        std::function<void()> slow;
        mutable std::atomic<int> count{0};
        mutable std::atomic<std::int64_t> bestNs{INT64_MAX};
        mutable std::atomic<bool> fired{false};
    };

    void run(fftwf_complex* in, fftwf_complex* out) const;
    void observe(std::int64_t ns) const;

    void executeByLines(fftwf_complex* data) const;

    fftwf_plan m_whole = nullptr;
    // The lines' form.
    FftShape m_shape{};
    int m_threads = 1;
    fftwf_plan m_row = nullptr;           // one innermost row, in place in the data
    std::array<fftwf_plan, 3> m_blocks{}; // per outer dimension: a block of lines in the buffer
    std::unique_ptr<Watch> m_watch;
};

} // namespace zv::gpu::host
