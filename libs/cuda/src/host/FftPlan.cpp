#include "FftPlan.h"

#include <foundation/OpenMpTeam.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zv::gpu::host {
namespace {

// Transforms of at least this many samples per batch entry outgrow the cache.
constexpr long LINES_MIN_ELEMENTS = 32768;

// Lines of an outer dimension copied to the buffer at a time: eight complex samples, one cache
// line, are read and written together from each of their rows.
constexpr int BLOCK_LINES = 8;

/// The calling thread's buffer for blocks of lines, kept for the thread's life.
fftwf_complex* lineBuffer(long elements)
{
    struct Buffer
    {
        fftwf_complex* data = nullptr;
        long size = 0;
        ~Buffer() { fftwf_free(data); }
    };
    thread_local Buffer buffer;
    if (buffer.size < elements) {
        fftwf_free(buffer.data);
        buffer.data = fftwf_alloc_complex(elements);
        // Running out of memory here is as fatal as inside FFTW's own executions, which abort.
        if (buffer.data == nullptr)
            std::abort();
        // Lines past a shape's last block are transformed too: they hold numbers, never garbage.
        std::memset(static_cast<void*>(buffer.data), 0, sizeof(fftwf_complex) * elements);
        buffer.size = elements;
    }
    return buffer.data;
}

/// An estimate plan of count contiguous lines of n samples, in place, on a scratch array.
fftwf_plan planLines(int n, int count, int sign, unsigned flags)
{
    fftwf_complex* scratch = fftwf_alloc_complex(long(n) * count);
    if (scratch == nullptr)
        return nullptr;
    const int extents[1] = {n};
    fftwf_plan plan =
        fftwf_plan_many_dft(1, extents, count, scratch, nullptr, 1, n, scratch, nullptr, 1, n, sign, flags);
    fftwf_free(scratch);
    return plan;
}

} // namespace

long elementCount(const FftShape& shape)
{
    long count = shape.batch;
    for (int i = 0; i < shape.rank; ++i)
        count *= shape.n[i];
    return count;
}

FftPlan::FftPlan(fftwf_plan whole) : m_whole(whole) {}

bool FftPlan::linesPay(const FftShape& shape)
{
    return shape.rank >= 2 && elementCount(shape) / shape.batch >= LINES_MIN_ELEMENTS;
}

std::unique_ptr<FftPlan> FftPlan::byLines(const FftShape& shape, int sign, bool aligned, int threads)
{
    std::unique_ptr<FftPlan> plan(new FftPlan);
    plan->m_shape = shape;
    plan->m_threads = threads;
    fftwf_plan_with_nthreads(1);
    fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
    // The lines of a volume, as its whole transforms (see FftPlanner.cpp), without FFTW's buffered
    // solvers, which allocate at every execution: a row's estimate plan allocated once a row.
    const unsigned flags = FFTW_ESTIMATE | (shape.rank == 3 ? unsigned(FFTW_NO_BUFFERING) : 0u);
    // Rows of an odd length, or of data at an address FFTW does not align, start at every
    // alignment.
    const int last = shape.n[shape.rank - 1];
    const bool rowsAligned = aligned && last % 2 == 0;
    plan->m_row = planLines(last, 1, sign, flags | (rowsAligned ? 0u : unsigned(FFTW_UNALIGNED)));
    bool made = plan->m_row != nullptr;
    // The buffer's blocks always start aligned and have the layout planned for.
    for (int d = 0; d + 1 < shape.rank && made; ++d) {
        plan->m_blocks[d] = planLines(shape.n[d], BLOCK_LINES, sign, flags);
        made = plan->m_blocks[d] != nullptr;
    }
    if (!made) {
        for (fftwf_plan p : plan->takeFftwPlans())
            fftwf_destroy_plan(p);
        return nullptr;
    }
    return plan;
}

void FftPlan::watch(double recordedSeconds, std::function<void()> slow)
{
    m_watch = std::make_unique<Watch>();
    m_watch->recordedNs = static_cast<std::int64_t>(recordedSeconds * 1e9);
    m_watch->slow = std::move(slow);
}

void FftPlan::execute(fftwf_complex* in, fftwf_complex* out) const
{
    if (m_watch == nullptr || m_watch->fired.load(std::memory_order_relaxed)) {
        run(in, out);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    run(in, out);
    observe(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
}

void FftPlan::observe(std::int64_t ns) const
{
    // The best of a few in a row: one execution slowed by a passing load says nothing of the plan.
    constexpr int IN_A_ROW = 5;
    Watch& w = *m_watch;
    std::int64_t best = w.bestNs.load(std::memory_order_relaxed);
    while (ns < best && !w.bestNs.compare_exchange_weak(best, ns, std::memory_order_relaxed)) {
    }
    if (w.count.fetch_add(1, std::memory_order_relaxed) % IN_A_ROW != IN_A_ROW - 1)
        return;
    best = w.bestNs.exchange(INT64_MAX, std::memory_order_relaxed);
    if (static_cast<double>(best) > SLOW_FACTOR * static_cast<double>(w.recordedNs) && !w.fired.exchange(true))
        w.slow();
}

void FftPlan::run(fftwf_complex* in, fftwf_complex* out) const
{
    if (m_whole != nullptr) {
        fftwf_execute_dft(m_whole, in, out);
        return;
    }
    if (in != out)
        std::memcpy(static_cast<void*>(out), in, sizeof(fftwf_complex) * elementCount(m_shape));
    executeByLines(out);
}

void FftPlan::executeByLines(fftwf_complex* data) const
{
    const int rank = m_shape.rank;
    const long total = elementCount(m_shape);
    const long last = m_shape.n[rank - 1];
    const long rows = total / last;
    // As many threads as OpenMP may use here (one under a serial execution), or the calling
    // thread alone for a plan of one thread: never a count in between (see OpenMpTeam.h).
    const int threads = openMpTeam(m_threads);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (long r = 0; r < rows; ++r)
        fftwf_execute_dft(m_row, data + r * last, data + r * last);

    long stride = last;
    for (int d = rank - 2; d >= 0; --d) {
        // Dimension d: lines of n samples stride apart; outer groups of n * stride samples, each
        // holding stride lines side by side.
        const long n = m_shape.n[d];
        const long outer = total / (n * stride);
        const long blocksPerOuter = (stride + BLOCK_LINES - 1) / BLOCK_LINES;
        const fftwf_plan block = m_blocks[d];
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
        for (long unit = 0; unit < outer * blocksPerOuter; ++unit) {
            fftwf_complex* buffer = lineBuffer(BLOCK_LINES * n);
            const long firstLine = (unit % blocksPerOuter) * BLOCK_LINES;
            const int lines = static_cast<int>(std::min<long>(BLOCK_LINES, stride - firstLine));
            fftwf_complex* base = data + (unit / blocksPerOuter) * n * stride + firstLine;
            for (long k = 0; k < n; ++k) {
                const fftwf_complex* from = base + k * stride;
                for (int j = 0; j < lines; ++j) {
                    buffer[j * n + k][0] = from[j][0];
                    buffer[j * n + k][1] = from[j][1];
                }
            }
            fftwf_execute_dft(block, buffer, buffer);
            for (long k = 0; k < n; ++k) {
                fftwf_complex* to = base + k * stride;
                for (int j = 0; j < lines; ++j) {
                    to[j][0] = buffer[j * n + k][0];
                    to[j][1] = buffer[j * n + k][1];
                }
            }
        }
        stride *= n;
    }
}

std::vector<fftwf_plan> FftPlan::takeFftwPlans()
{
    std::vector<fftwf_plan> plans;
    for (fftwf_plan* p : {&m_whole, &m_row, &m_blocks[0], &m_blocks[1], &m_blocks[2]})
        if (*p != nullptr)
            plans.push_back(std::exchange(*p, nullptr));
    return plans;
}

} // namespace zv::gpu::host
