#include "algochain/proc/demodulation/ProcDemodulate.h"

#include "ColumnTiles.h"
#include "proc/utils/TakenChunks.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceMem.h"
#include "algochain/proc/math_basics/FastMath.h"

#include <cuda/Fft.h>
#include <cuda/GpuDefs.h>
#include <cuda/Runtime.h>
#include <cuda/ScopedSerialExecution.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <algorithm>
#include <optional>
#include <vector>

/// The block's inverse runs by lines: the rows that hold anything of the window (most of the
/// block's lie wholly outside it) are cut out and transformed along the rows, LINE_BATCH at a
/// time; then the columns, CHUNK_COLUMNS at a time, are gathered from them transposed (0 for the
/// other rows), transformed along the rows and written to out by one worker, in its cache. Every
/// transform of a batch or chunk runs on its worker's own thread.
struct ProcDemodulateState
{
    static constexpr int LINE_BATCH = 8;
    static constexpr int CHUNK_COLUMNS = zv::algochain::demodulation::TILE;

    int inRows = 0;
    int inCols = 0;
    int outRows = 0;
    int outCols = 0;
    float taper = 0;
    /// The block's rows that hold anything, as lines of d (c x d at most): out may be the input.
    float2* lines = nullptr;
    /// The columns' chunks, transposed (c x d).
    float2* columns = nullptr;
    /// The row of each line and the line of each row (-1 for a row of zeros).
    std::vector<int> rowOf;
    std::vector<int> lineOf;
    std::vector<cufftResult> batchStatus;
    std::vector<cufftResult> chunkStatus;
    int chunkColumns = 0;
    std::vector<cufftHandle> plans;
    cufftHandle linePlan = 0;
    cufftHandle chunkPlan = 0;
    cufftHandle lastChunkPlan = 0;

    ~ProcDemodulateState()
    {
        for (const cufftHandle plan : plans)
            zv::cufftErrCheckFunc(cufftDestroy(plan), __FILE__, __LINE__, false);
    }

    /// A plan of batch transforms of length n, kept for the destructor.
    cufftHandle planLines(int n, int batch)
    {
        cufftHandle plan = 0;
        zv::cufftErrCheckFunc(cufftPlanMany(&plan, 1, &n, nullptr, 1, n, nullptr, 1, n, CUFFT_C2C, batch), __FILE__,
                              __LINE__, true);
        plans.push_back(plan);
        return plan;
    }
};

namespace {

ZV_GPU_INLINE int signedFrequency(int k, int n)
{
    return k > n / 2 ? k - n : k;
}

/// The side-lobe window with its cosine taper, applied to (linear index, sample).
struct DemodulationMask
{
    int rows;
    int cols;
    int centre0;
    int centre1;
    int windowRadius;
    float taper;
    /// Squared distances below which the weight is surely 1 (see plainBelowFor).
    float plainBelow;

    /// A squared distance below which a sample's distance is surely under both the radius and
    /// the taper's start, by far more than their rounding: the weight is then 1. None (-1) for
    /// a radius that keeps nothing or a taper that is not a number.
    static float plainBelowFor(int windowRadius, float taper)
    {
        const float start = 1.0f - taper / 2.0f;
        if (windowRadius <= 0 || !(start > 0.0f))
            return -1.0f;
        const double reach = static_cast<double>(windowRadius) * std::min(1.0, static_cast<double>(start));
        return static_cast<float>(reach * reach * (1.0 - 1e-5));
    }

    ZV_GPU_FN float2 operator()(int i, const float2& z) const { return (*this)(i / cols, i % cols, z); }

    /// True when no sample of the row lies within the window: its distance along the rows alone
    /// reaches the radius already (the distance below only grows with the column's part).
    ZV_GPU_FN bool outsideRow(int row) const
    {
        const int du = signedFrequency(row, rows) - centre0;
        const float s0 = 1024.0f / static_cast<float>(rows);
        const float r = std::sqrt((s0 * s0 * static_cast<float>(du)) * static_cast<float>(du) + 0.0f);
        return !(r < static_cast<float>(windowRadius));
    }

    /// How far from the centre along the columns, in steps of the columns, the window can reach
    /// on the row: at least as far as any sample of the row inside it (2 steps to spare for the
    /// rounding), at most cols.
    ZV_GPU_FN int columnReach(int row) const
    {
        const int du = signedFrequency(row, rows) - centre0;
        const float s0 = 1024.0f / static_cast<float>(rows);
        const float s1 = 1024.0f / static_cast<float>(cols);
        const float radius = static_cast<float>(windowRadius);
        const float left = radius * radius - (s0 * s0 * static_cast<float>(du)) * static_cast<float>(du);
        const float steps = std::sqrt(left > 0.0f ? left : 0.0f) / s1 + 2.0f;
        return steps < static_cast<float>(cols) ? static_cast<int>(steps) : cols;
    }

    /// The same for the sample at (row, col).
    ZV_GPU_FN float2 operator()(int row, int col, const float2& z) const
    {
        const int du = signedFrequency(row, rows) - centre0;
        const int dv = signedFrequency(col, cols) - centre1;
        const float s0 = 1024.0f / static_cast<float>(rows);
        const float s1 = 1024.0f / static_cast<float>(cols);
        const float squared = (s0 * s0 * static_cast<float>(du)) * static_cast<float>(du)
                              + (s1 * s1 * static_cast<float>(dv)) * static_cast<float>(dv);
        // Well inside the taper's start the weight is 1, with no root nor quotient to work out.
        if (squared < plainBelow)
            return make_float2(z.x * 1.0f, z.y * 1.0f);
        const float r = std::sqrt(squared);
        const float radius = static_cast<float>(windowRadius);
        if (!(r < radius))
            return make_float2(0.0f, 0.0f);
        const float t = r / radius;
        float w = 0.0f;
        if (t < 0.0f)
            w = 0.0f;
        else if (1.0f - taper / 2.0f > t)
            w = 1.0f;
        else if (t >= 1.0f)
            w = 0.0f;
        else
            w = 0.5f * (1.0f + std::cos((6.2831855f / taper) * (t + taper / 2.0f - 1.0f)));
        return make_float2(z.x * w, z.y * w);
    }
};

/// Output row r of the c x d low-frequency block of the windowed spectrum rolled by (shift0,
/// shift1) (both >= 0), divided by the size quotient: each output reads its one input sample, so
/// neither the full window pass nor the full roll is needed. Rows and columns the two halves leave
/// open (odd c or d) are zero. A quotient that is a power of two is applied as its reciprocal,
/// which gives the same bits.
struct WindowedBlockRows
{
    DemodulationMask mask;
    const float2* in;
    float2* out;
    int shift0;
    int shift1;
    int outCols;
    int halfRows;
    int halfCols;
    float divisor;
    float reciprocal;
    bool exact;

    /// The row that block row r reads, -1 for a row of zeros: beyond the halves, or wholly
    /// outside the window.
    ZV_GPU_FN int sourceRowOf(int r) const
    {
        if (r >= 2 * halfRows)
            return -1;
        const int rows = mask.rows;
        const int rolledRow = r < halfRows ? r : rows - 2 * halfRows + r;
        const int sourceRow = (rolledRow + rows - shift0) % rows;
        return mask.outsideRow(sourceRow) ? -1 : sourceRow;
    }

    ZV_GPU_FN void operator()(int r) const { (*this)(r, out + static_cast<std::ptrdiff_t>(r) * outCols); }

    /// Block row r into row.
    ZV_GPU_FN void operator()(int r, float2* row) const
    {
        if (r >= 2 * halfRows) {
            for (int c = 0; c < outCols; ++c)
                row[c] = make_float2(0.0f, 0.0f);
            return;
        }
        const int rows = mask.rows;
        const int cols = mask.cols;
        const int rolledRow = r < halfRows ? r : rows - 2 * halfRows + r;
        const int sourceRow = (rolledRow + rows - shift0) % rows;
        if (mask.outsideRow(sourceRow)) {
            for (int c = 0; c < outCols; ++c)
                row[c] = make_float2(0.0f, 0.0f);
            return;
        }
        const float2* source = in + static_cast<std::ptrdiff_t>(sourceRow) * cols;
        // Where the window's columns on the row are fewer than the columns, only they are
        // worked out: the others are 0, as the window gives them. The column of signed
        // frequency centre1 + dv (|dv| <= reach) is the block's column of its rolled column.
        const int reach = mask.columnReach(sourceRow);
        if (2 * reach + 1 < cols) {
            for (int c = 0; c < outCols; ++c)
                row[c] = make_float2(0.0f, 0.0f);
            for (int dv = -reach; dv <= reach; ++dv) {
                const int v = mask.centre1 + dv;
                if (v > cols / 2 || v < cols / 2 + 1 - cols)
                    continue;
                const int sourceCol = v < 0 ? v + cols : v;
                const int shifted = sourceCol + shift1;
                const int rolledCol = shifted >= cols ? shifted - cols : shifted;
                int c = -1;
                if (rolledCol < halfCols)
                    c = rolledCol;
                else if (rolledCol >= cols - halfCols)
                    c = rolledCol - (cols - 2 * halfCols);
                if (c < 0)
                    continue;
                const float2 z = mask(sourceRow, sourceCol, source[sourceCol]);
                row[c] =
                    exact ? make_float2(z.x * reciprocal, z.y * reciprocal) : make_float2(z.x / divisor, z.y / divisor);
            }
            return;
        }
        for (int c = 0; c < 2 * halfCols; ++c) {
            const int rolledCol = c < halfCols ? c : cols - 2 * halfCols + c;
            // rolledCol + cols - shift1 lies in [0, 2 cols).
            const int shifted = rolledCol + cols - shift1;
            const int sourceCol = shifted >= cols ? shifted - cols : shifted;
            const float2 z = mask(sourceRow, sourceCol, source[sourceCol]);
            row[c] =
                exact ? make_float2(z.x * reciprocal, z.y * reciprocal) : make_float2(z.x / divisor, z.y / divisor);
        }
        for (int c = 2 * halfCols; c < outCols; ++c)
            row[c] = make_float2(0.0f, 0.0f);
    }
};

/// Batch b of the lines: block rows rowOf[i] (i from b * LINE_BATCH; 0 past the lines) cut out
/// and transformed along the rows; a failed transform is noted in status[b].
struct LineBatches
{
    WindowedBlockRows block;
    const int* rowOf;
    int lineCount;
    float2* lines;
    cufftHandle plan;
    cufftResult* status;

    ZV_GPU_FN void operator()(int b) const
    {
        const int cols = block.outCols;
        const int first = b * ProcDemodulateState::LINE_BATCH;
        float2* batch = lines + static_cast<std::ptrdiff_t>(first) * cols;
        for (int i = 0; i < ProcDemodulateState::LINE_BATCH; ++i) {
            float2* line = batch + static_cast<std::ptrdiff_t>(i) * cols;
            if (first + i < lineCount) {
                block(rowOf[first + i], line);
            } else {
                for (int c = 0; c < cols; ++c)
                    line[c] = make_float2(0.0f, 0.0f);
            }
        }
        const zv::gpu::ScopedSerialExecution serial;
        status[b] = cufftExecC2C(plan, batch, batch, CUFFT_INVERSE);
    }
};

/// Chunk b of the block's columns (width of them from b * width): gathered from the transformed
/// lines into rows of its own (each rows long, 0 for the rows without a line), transformed along
/// them and written to out's columns; a failed transform is noted in status[b], out then kept.
struct ColumnChunks
{
    const float2* lines;
    const int* lineOf;
    float2* columns;
    float2* out;
    int rows;
    int cols;
    int width;
    cufftHandle plan;
    cufftHandle lastPlan;
    cufftResult* status;

    ZV_GPU_FN void operator()(int b) const
    {
        const int first = b * width;
        const int count = std::min(width, cols - first);
        float2* chunk = columns + static_cast<std::ptrdiff_t>(first) * rows;
        const auto rowAt = [&](int k) -> const float2* {
            const int line = lineOf[k];
            return line < 0 ? nullptr : lines + static_cast<std::ptrdiff_t>(line) * cols + first;
        };
        zv::algochain::demodulation::gatherColumns(rowAt, rows, count, chunk);
        cufftResult done = CUFFT_SUCCESS;
        {
            const zv::gpu::ScopedSerialExecution serial;
            done = cufftExecC2C(count == width ? plan : lastPlan, chunk, chunk, CUFFT_INVERSE);
        }
        status[b] = done;
        if (done != CUFFT_SUCCESS)
            return;
        zv::algochain::demodulation::scatterColumns(chunk, rows, count, out + first, cols);
    }
};

/// The most samples of lines cut out and transformed on the calling thread alone.
constexpr long long SERIAL_LINES = 256 * 512;

[[noreturn]] void reject(int line, const std::string& message)
{
    zv::algochain::logAndThrow<zv::LogicError>(zv::logger::sourceName(__FILE__), line, message);
}

} // namespace

ProcDemodulate::ProcDemodulate(int a, int b, int c, int d, float taper, DeviceMem& mem)
{
    if (c > a || d > b)
        reject(__LINE__, "Demodulation: output dimensions cannot be larger than the input dimensions.");
    // The divisor (a * b) / (c * d) and the 32-bit index arithmetic need positive extents of
    // fewer than 2^31 elements.
    if (a < 1 || b < 1 || c < 1 || d < 1 || static_cast<long long>(a) * b > INT_MAX)
        reject(__LINE__, "Demodulation: dimensions must be positive and hold fewer than 2^31 elements.");
    auto state = std::make_unique<ProcDemodulateState>();
    state->inRows = a;
    state->inCols = b;
    state->outRows = c;
    state->outCols = d;
    state->taper = taper;
    constexpr int batch = ProcDemodulateState::LINE_BATCH;
    const int batches = (c + batch - 1) / batch;
    state->lines =
        mem.managedDeviceArray<float2>(static_cast<std::size_t>(batches) * batch * static_cast<std::size_t>(d));
    state->columns = mem.managedDeviceArray<float2>(static_cast<std::size_t>(c) * static_cast<std::size_t>(d));
    state->rowOf.assign(static_cast<std::size_t>(c), -1);
    state->lineOf.assign(static_cast<std::size_t>(c), -1);
    state->chunkColumns = std::min(ProcDemodulateState::CHUNK_COLUMNS, d);
    const int chunks = (d + state->chunkColumns - 1) / state->chunkColumns;
    state->batchStatus.assign(static_cast<std::size_t>(batches), CUFFT_SUCCESS);
    state->chunkStatus.assign(static_cast<std::size_t>(chunks), CUFFT_SUCCESS);
    state->linePlan = state->planLines(d, batch);
    state->chunkPlan = state->planLines(c, state->chunkColumns);
    state->lastChunkPlan =
        d % state->chunkColumns != 0 ? state->planLines(c, d % state->chunkColumns) : state->chunkPlan;
    m_state = std::move(state);
}

ProcDemodulate::~ProcDemodulate() = default;

void ProcDemodulate::applyImpl(float2* out, const float2* in, const std::array<double, 3>& window,
                               const std::array<int, 2>& carrier) const
{
    ProcDemodulateState& s = *m_state;
    const int outCount = s.outRows * s.outCols;
    const auto index = thrust::counting_iterator<int>(0);

    const int radius = static_cast<int>(window[2]);
    const DemodulationMask mask{s.inRows,
                                s.inCols,
                                static_cast<int>(window[0]),
                                static_cast<int>(window[1]),
                                radius,
                                s.taper,
                                DemodulationMask::plainBelowFor(radius, s.taper)};
    int shift0 = -carrier[0] % s.inRows;
    int shift1 = -carrier[1] % s.inCols;
    if (shift0 < 0)
        shift0 += s.inRows;
    if (shift1 < 0)
        shift1 += s.inCols;
    const float divisor = static_cast<float>((s.inRows * s.inCols) / outCount);
    const WindowedBlockRows block{mask,
                                  in,
                                  out,
                                  shift0,
                                  shift1,
                                  s.outCols,
                                  s.outRows / 2,
                                  s.outCols / 2,
                                  divisor,
                                  1.0f / divisor,
                                  zv::algochain::fastmath::hasExactReciprocal(divisor)};
    // The lines: the block's rows that read a row of the window.
    int lineCount = 0;
    for (int r = 0; r < s.outRows; ++r) {
        const bool held = block.sourceRowOf(r) >= 0;
        s.lineOf[static_cast<std::size_t>(r)] = held ? lineCount : -1;
        if (held)
            s.rowOf[static_cast<std::size_t>(lineCount++)] = r;
    }
    const int batches = (lineCount + ProcDemodulateState::LINE_BATCH - 1) / ProcDemodulateState::LINE_BATCH;
    const int chunks = static_cast<int>(s.chunkStatus.size());
    // Every read of in is done before out is written: out may be in.
    zv::checkThrust(__FILE__, __LINE__, [&] {
        {
            // A few lines are cut out and transformed on this thread: waking the workers would
            // take longer.
            std::optional<zv::gpu::ScopedSerialExecution> serial;
            if (static_cast<long long>(lineCount) * s.outCols <= SERIAL_LINES)
                serial.emplace();
            thrust::for_each(thrust::device, index, index + batches,
                             LineBatches{block, s.rowOf.data(), lineCount, s.lines, s.linePlan, s.batchStatus.data()});
        }
    });
    for (int b = 0; b < batches; ++b)
        zv::cufftErrCheckFunc(s.batchStatus[static_cast<std::size_t>(b)], __FILE__, __LINE__, true);
    zv::checkThrust(__FILE__, __LINE__, [&] {
        zv::algochain::forEachChunk(chunks,
                                    ColumnChunks{s.lines, s.lineOf.data(), s.columns, out, s.outRows, s.outCols,
                                                 s.chunkColumns, s.chunkPlan, s.lastChunkPlan, s.chunkStatus.data()});
    });
    for (const cufftResult done : s.chunkStatus)
        zv::cufftErrCheckFunc(done, __FILE__, __LINE__, true);
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
}
