#include "algochain/proc/demodulation/ProcFringeQualityEstimator.h"

#include "ColumnTiles.h"
#include "proc/utils/TakenChunks.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceAllocator.h"
#include "algochain/proc/math_basics/FastMath.h"

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <cuda/Runtime.h>
#include <cuda/ScopedSerialExecution.h>
#include <foundation/CpuClones.h>

#include <thrust/copy.h>
#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

ProcFringeQualityEstimatorData::ProcFringeQualityEstimatorData(int rows, int cols, int radius, int lowPercentile,
                                                               int highPercentile)
    : rows(rows), cols(cols), radius(radius), lowPercentile(lowPercentile), highPercentile(highPercentile)
{
}

struct ProcFringeQualityEstimator::State
{
    explicit State(const ProcFringeQualityEstimatorData& data) : data(data) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ProcFringeQualityEstimatorData data;
    bool planMade = false;
    // With an even column count the filtered hologram, which is real, is transformed as the
    // complex array of rows x cols / 2 that its floats form (neighbours as real and imaginary
    // parts): half the work. twiddles holds exp(2 pi i l / cols) for l below cols / 2.
    bool packed = false;
    zv::proc::cuda::DeviceVector<float2> twiddles;
    // Packed, when the discs' rows are few the inverse runs by lines: the rows that hold
    // anything (lineRows at most, gathered) along the columns on the calling thread, then the
    // columns, transposed, along the rows in chunks of chunkColumns, each chunk gathered,
    // transformed and counted by one worker while it is in its cache; the grey levels do not
    // depend on the order of the samples. lineRows 0: the packed array's 2-D inverse.
    static constexpr int CHUNK_COLUMNS = zv::algochain::demodulation::TILE;
    int lineRows = 0;
    cufftHandle rowPlan = 0;
    // The chunks' transforms: chunkColumns columns, and the last chunk's when it is narrower.
    int chunkColumns = 0;
    cufftHandle chunkPlan = 0;
    std::optional<cufftHandle> lastChunkPlan;
    zv::proc::cuda::DeviceVector<float2> gathered;
    // The row of each gathered line (-1 for an unused one) and the gathered line of each row
    // (-1 for a row that holds nothing), on the host and the device.
    std::vector<int> hostRowOf;
    std::vector<int> hostLineOf;
    zv::proc::cuda::DeviceVector<int> rowOf;
    zv::proc::cuda::DeviceVector<int> lineOf;
    // Work buffers of the state's one call at a time, made by the first call: the masked
    // spectrum, and each block's counts of the 256 grey levels.
    zv::proc::cuda::DeviceVector<float2> filtered;
    zv::proc::cuda::DeviceVector<std::uint32_t> blockCounts;
    std::vector<std::uint32_t> hostBlockCounts;

    ~State()
    {
        if (planMade)
            cufftDestroy(data.plan);
        if (lineRows > 0) {
            cufftDestroy(rowPlan);
            cufftDestroy(chunkPlan);
        }
        if (lastChunkPlan)
            cufftDestroy(*lastChunkPlan);
    }
};

namespace {

ZV_GPU_INLINE int signedFrequency(int k, int n)
{
    return k > n / 2 ? k - n : k;
}

struct RadialMaskOnDCAndCenter
{
    int rows;
    int cols;
    int carrier0;
    int carrier1;
    int radius;

    /// The rows' terms of the squared distances to the three discs' centres (the centre, the
    /// carrier and its mirror) from signed row u: a row's samples share them.
    using RowTerms = std::array<float, 3>;

    ZV_GPU_FN RowTerms rowTerms(int u) const { return {rowTerm(u), rowTerm(u - carrier0), rowTerm(u + carrier0)}; }

    ZV_GPU_FN float2 operator()(int i, const float2& z) const
    {
        return (*this)(rowTerms(signedFrequency(i / cols, rows)), signedFrequency(i % cols, cols), z);
    }

    /// The sample z at signed column v of the row whose terms are given, kept or zero.
    ZV_GPU_FN float2 operator()(const RowTerms& row, int v, const float2& z) const
    {
        const bool keep = within(row[0] + columnTerm(v)) || within(row[1] + columnTerm(v - carrier1))
                          || within(row[2] + columnTerm(v + carrier1));
        return keep ? z : make_float2(0.0f, 0.0f);
    }

    /// Whether the distance whose square is given lies within the radius, as its rounded root
    /// compares, the root taken only near the radius: from the radius' square (exact in double)
    /// up the root is surely not below the radius, and far below it surely is. No root is below
    /// a radius of 0 or less.
    ZV_GPU_FN bool within(float squared) const
    {
        if (radius <= 0)
            return false;
        const double square = static_cast<double>(radius) * static_cast<double>(radius);
        const double s = static_cast<double>(squared);
        if (s >= square)
            return false;
        if (s < square * 0.99999)
            return true;
        return std::sqrt(squared) < static_cast<float>(radius);
    }

    ZV_GPU_FN float rowTerm(int a) const
    {
        const float s0 = 1024.0f / static_cast<float>(rows);
        return (s0 * s0 * static_cast<float>(a)) * static_cast<float>(a);
    }

    ZV_GPU_FN float columnTerm(int b) const
    {
        const float s1 = 1024.0f / static_cast<float>(cols);
        return (s1 * s1 * static_cast<float>(b)) * static_cast<float>(b);
    }
};

/// The rectangle of signed frequencies [u0, u1] x [v0, v1] around a disc; empty when u1 < u0.
struct Box
{
    int u0;
    int u1;
    int v0;
    int v1;
};

/// Row k of the masked spectrum in one pass: cleared, then the samples of the discs' rectangles
/// that cross it masked (rectangles that overlap give their samples the same value).
struct MaskedRows
{
    RadialMaskOnDCAndCenter mask;
    const float2* spectrum;
    float2* out;
    std::array<Box, 3> boxes;

    ZV_GPU_FN void operator()(int k) const
    {
        const int cols = mask.cols;
        float2* row = out + static_cast<std::ptrdiff_t>(k) * cols;
        for (int c = 0; c < cols; ++c)
            row[c] = make_float2(0.0f, 0.0f);
        const int u = signedFrequency(k, mask.rows);
        const RadialMaskOnDCAndCenter::RowTerms terms = mask.rowTerms(u);
        const float2* source = spectrum + static_cast<std::ptrdiff_t>(k) * cols;
        for (const Box& box : boxes) {
            if (u < box.u0 || u > box.u1)
                continue;
            for (int v = box.v0; v <= box.v1; ++v) {
                const int c = v < 0 ? v + cols : v;
                row[c] = mask(terms, v, source[c]);
            }
        }
    }
};

/// Row k of the packed array whose inverse transform holds the real part of the masked
/// spectrum's inverse, samples 2j and 2j + 1 of a row as real and imaginary parts of element j.
/// The real part is the inverse of the masked spectrum's Hermitian part H(k, c) = (M(k, c) +
/// conj M(-k, -c)) / 2; element l of the row is E + iO with E = H(k, l) + H(k, l + cols / 2) the
/// even samples' spectrum and O = (H(k, l) - H(k, l + cols / 2)) exp(2 pi i l / cols) the odd
/// samples'. Each masked sample of row k and of its mirror row that a disc's rectangle holds adds
/// its share to its element; the rectangles crossing a row are merged first, so that no sample
/// counts twice.
struct PackedMaskedRows
{
    RadialMaskOnDCAndCenter mask;
    const float2* spectrum;
    float2* out;
    std::array<Box, 3> boxes;
    const float2* twiddles;
    // Gathered: line i is row rowOf[i] (none when -1); else line i is row i.
    const int* rowOf = nullptr;

    /// Adds h, a share of H(k, c), to the row's element of column c.
    ZV_GPU_FN void add(float2* row, int c, const float2& h) const
    {
        const int half = mask.cols / 2;
        const bool low = c < half;
        const int l = low ? c : c - half;
        const float2 t = twiddles[l];
        const float2 odd = cuCmulf(low ? h : make_float2(-h.x, -h.y), t);
        row[l] = make_float2(row[l].x + h.x - odd.y, row[l].y + h.y + odd.x);
    }

    /// The signed column ranges of the rectangles crossing signed row u, merged: count of them.
    ZV_GPU_FN int ranges(int u, std::array<std::array<int, 2>, 3>& merged) const
    {
        std::array<std::array<int, 2>, 3> found{};
        int count = 0;
        for (const Box& box : boxes)
            if (u >= box.u0 && u <= box.u1 && box.v0 <= box.v1)
                found[static_cast<std::size_t>(count++)] = {box.v0, box.v1};
        // Sorted by start (three at most), then joined where they overlap or touch.
        for (int a = 1; a < count; ++a)
            for (int b = a; b > 0 && found[static_cast<std::size_t>(b)][0] < found[static_cast<std::size_t>(b - 1)][0];
                 --b)
                std::swap(found[static_cast<std::size_t>(b)], found[static_cast<std::size_t>(b - 1)]);
        int kept = 0;
        for (int a = 0; a < count; ++a) {
            const auto range = found[static_cast<std::size_t>(a)];
            if (kept > 0 && range[0] <= merged[static_cast<std::size_t>(kept - 1)][1] + 1)
                merged[static_cast<std::size_t>(kept - 1)][1] =
                    std::max(merged[static_cast<std::size_t>(kept - 1)][1], range[1]);
            else
                merged[static_cast<std::size_t>(kept++)] = range;
        }
        return kept;
    }

    ZV_GPU_FN void operator()(int line) const
    {
        const int rows = mask.rows;
        const int cols = mask.cols;
        const int half = cols / 2;
        float2* row = out + static_cast<std::ptrdiff_t>(line) * half;
        for (int l = 0; l < half; ++l)
            row[l] = make_float2(0.0f, 0.0f);
        const int k = rowOf != nullptr ? rowOf[line] : line;
        if (k < 0)
            return;
        const int km = k == 0 ? 0 : rows - k;
        std::array<std::array<int, 2>, 3> merged{};
        // M(k, c) / 2 is a share of H(k, c). The rectangles' columns are the signed columns v
        // themselves (those of reach).
        const RadialMaskOnDCAndCenter::RowTerms own = mask.rowTerms(signedFrequency(k, rows));
        const float2* source = spectrum + static_cast<std::ptrdiff_t>(k) * cols;
        for (int r = 0, count = ranges(signedFrequency(k, rows), merged); r < count; ++r)
            for (int v = merged[static_cast<std::size_t>(r)][0]; v <= merged[static_cast<std::size_t>(r)][1]; ++v) {
                const int c = v < 0 ? v + cols : v;
                const float2 z = mask(own, v, source[c]);
                add(row, c, make_float2(0.5f * z.x, 0.5f * z.y));
            }
        // conj M(-k, c') / 2 is a share of H(k, -c').
        const RadialMaskOnDCAndCenter::RowTerms mirror = mask.rowTerms(signedFrequency(km, rows));
        const float2* mirrorSource = spectrum + static_cast<std::ptrdiff_t>(km) * cols;
        for (int r = 0, count = ranges(signedFrequency(km, rows), merged); r < count; ++r)
            for (int v = merged[static_cast<std::size_t>(r)][0]; v <= merged[static_cast<std::size_t>(r)][1]; ++v) {
                const int cm = v < 0 ? v + cols : v;
                const float2 z = mask(mirror, v, mirrorSource[cm]);
                add(row, cm == 0 ? 0 : cols - cm, make_float2(0.5f * z.x, -0.5f * z.y));
            }
    }
};

/// The signed frequencies of an axis of extent n within reach of a disc of the given radius (in
/// the 1024-grid unit) around centre, two steps to spare: [first, last], empty when last < first.
std::pair<int, int> reach(int centre, int radius, int n)
{
    const long long steps = (static_cast<long long>(radius) * n + 1023) / 1024 + 2;
    const long long first = std::max<long long>(centre - steps, n / 2 + 1 - n);
    const long long last = std::min<long long>(centre + steps, n / 2);
    return {static_cast<int>(first), static_cast<int>(last)};
}

/// The real parts of a block of samples over divisor, rounded half up into 0 .. 255 (NaN and
/// below zero give 0). A divisor that is a power of two is applied as its reciprocal, which gives
/// the same quotient. Built for AVX2 as well, taken when the processor has it; both give the same
/// bits.
ZV_CLONES_AVX2 void greyBlock(const float* in, int stride, unsigned char* out, int count, float divisor, bool exact)
{
    const float reciprocal = 1.0f / divisor;
    const auto level = [](float x) {
        // Selections and a sum only, no branch, so that the loops run side by side: NaN and
        // anything not above zero give 0 (as -0 would), anything from 255 up gives 255.
        const float positive = x > 0.0f ? x : 0.0f;
        const float v = positive < 255.0f ? positive : 255.0f;
        // v less its integer part is exact here, so this is floor(v + 0.5) without a call.
        const int whole = static_cast<int>(v);
        const int up = v - static_cast<float>(whole) >= 0.5f ? 1 : 0;
        return static_cast<unsigned char>(whole + up);
    };
    if (stride == 1 && exact) {
#pragma omp simd
        for (int i = 0; i < count; ++i)
            out[i] = level(in[i] * reciprocal);
    } else if (stride == 1) {
#pragma omp simd
        for (int i = 0; i < count; ++i)
            out[i] = level(in[i] / divisor);
    } else if (exact) {
#pragma omp simd
        for (int i = 0; i < count; ++i)
            out[i] = level(in[i * stride] * reciprocal);
    } else {
#pragma omp simd
        for (int i = 0; i < count; ++i)
            out[i] = level(in[i * stride] / divisor);
    }
}

/// Adds the grey levels of count values (value i at in[i * stride]) to four tallies, taken in
/// turn: neighbouring samples of one level then do not wait on each other's count.
ZV_GPU_FN void tallyLevels(const float* in, int stride, int count, float divisor, bool exact,
                           std::uint32_t (&tallies)[4][256])
{
    constexpr int STRETCH = 4096;
    unsigned char levels[STRETCH];
    for (int first = 0; first < count; first += STRETCH) {
        const int part = std::min(STRETCH, count - first);
        greyBlock(in + static_cast<std::ptrdiff_t>(first) * stride, stride, levels, part, divisor, exact);
        int i = 0;
        for (; i + 4 <= part; i += 4) {
            ++tallies[0][levels[i]];
            ++tallies[1][levels[i + 1]];
            ++tallies[2][levels[i + 2]];
            ++tallies[3][levels[i + 3]];
        }
        for (; i < part; ++i)
            ++tallies[0][levels[i]];
    }
}

/// The four tallies' sums into out[0 .. 255].
ZV_GPU_FN void sumTallies(const std::uint32_t (&tallies)[4][256], std::uint32_t* out)
{
    for (int v = 0; v < 256; ++v)
        out[v] = tallies[0][v] + tallies[1][v] + tallies[2][v] + tallies[3][v];
}

/// Block b's counts of the grey levels of its values (value i at in[i * stride]), into counts[256 b .. 256 b + 255]:
/// the levels are counted where they are made, with no array of them.
struct GreyCounts
{
    static constexpr int BLOCK = 16384;

    const float* in;
    int stride;
    std::uint32_t* counts;
    int n;
    float divisor;
    bool exact;

    ZV_GPU_FN void operator()(int block) const
    {
        std::uint32_t tallies[4][256] = {};
        const int first = block * BLOCK;
        tallyLevels(in + static_cast<std::ptrdiff_t>(first) * stride, stride, std::min(BLOCK, n - first), divisor,
                    exact, tallies);
        sumTallies(tallies, counts + static_cast<std::ptrdiff_t>(block) * 256);
    }
};

/// Chunk b of the columns of the gathered lines' transforms (their row transforms done): the
/// chunk's columns l (width of them from b * width) become its rows of out (each rows long, 0
/// for the rows that hold nothing), are transformed along them on the worker's own thread with
/// the chunk's plan, and the grey levels of their floats counted into counts[256 b .. 256 b +
/// 255]. A chunk whose transform fails notes it in status[b] and counts nothing.
struct ColumnChunks
{
    const float2* gathered;
    const int* lineOf;
    float2* out;
    int rows;
    int half;
    int width;
    cufftHandle plan;
    cufftHandle lastPlan;
    std::uint32_t* counts;
    cufftResult* status;
    float divisor;
    bool exact;

    ZV_GPU_FN void operator()(int b) const
    {
        const int first = b * width;
        const int columns = std::min(width, half - first);
        float2* chunk = out + static_cast<std::ptrdiff_t>(first) * rows;
        const auto rowAt = [&](int k) -> const float2* {
            const int line = lineOf[k];
            return line < 0 ? nullptr : gathered + static_cast<std::ptrdiff_t>(line) * half + first;
        };
        zv::algochain::demodulation::gatherColumns(rowAt, rows, columns, chunk);
        std::uint32_t* own = counts + static_cast<std::ptrdiff_t>(b) * 256;
        cufftResult done = CUFFT_SUCCESS;
        {
            // The chunk is one worker's: its transform stays on this thread.
            const zv::gpu::ScopedSerialExecution serial;
            done = cufftExecC2C(columns == width ? plan : lastPlan, chunk, chunk, CUFFT_INVERSE);
        }
        status[b] = done;
        if (done != CUFFT_SUCCESS) {
            for (int v = 0; v < 256; ++v)
                own[v] = 0;
            return;
        }
        std::uint32_t tallies[4][256] = {};
        tallyLevels(reinterpret_cast<const float*>(chunk), 1, 2 * columns * rows, divisor, exact, tallies);
        sumTallies(tallies, own);
    }
};

} // namespace

namespace {

/// The rectangles around the three discs.
std::array<Box, 3> discBoxes(const int* carrier, const ProcFringeQualityEstimatorData& data)
{
    std::array<Box, 3> boxes{};
    std::size_t next = 0;
    for (const auto& [cu, cv] :
         {std::pair{0, 0}, std::pair{carrier[0], carrier[1]}, std::pair{-carrier[0], -carrier[1]}}) {
        const auto [u0, u1] = reach(cu, data.radius, data.rows);
        const auto [v0, v1] = reach(cv, data.radius, data.cols);
        boxes[next++] = v1 < v0 ? Box{0, -1, 0, -1} : Box{u0, u1, v0, v1};
    }
    return boxes;
}

void packedMask(float2* out, const float2* spectrum, const int* carrier, const ProcFringeQualityEstimatorData& data,
                const float2* twiddles, const int* rowOf = nullptr, int lines = 0)
{
    const RadialMaskOnDCAndCenter mask{data.rows, data.cols, carrier[0], carrier[1], data.radius};
    thrust::for_each(thrust::device, thrust::counting_iterator<int>(0),
                     thrust::counting_iterator<int>(rowOf != nullptr ? lines : data.rows),
                     PackedMaskedRows{mask, spectrum, out, discBoxes(carrier, data), twiddles, rowOf});
}

/// The rows the discs' rectangles cross, and their mirror rows, in ascending order.
std::vector<int> discRows(const int* carrier, const ProcFringeQualityEstimatorData& data)
{
    std::vector<char> marked(static_cast<std::size_t>(data.rows), 0);
    for (const Box& box : discBoxes(carrier, data))
        for (int u = box.u0; u <= box.u1; ++u) {
            const int k = u < 0 ? u + data.rows : u;
            marked[static_cast<std::size_t>(k)] = 1;
            marked[static_cast<std::size_t>(k == 0 ? 0 : data.rows - k)] = 1;
        }
    std::vector<int> rows;
    for (int k = 0; k < data.rows; ++k)
        if (marked[static_cast<std::size_t>(k)] != 0)
            rows.push_back(k);
    return rows;
}

} // namespace

void ApplyFringeQualityMask(float2* out, const float2* spectrum, const int* carrier,
                            const ProcFringeQualityEstimatorData* data)
{
    // Only the three discs keep anything: every row is cleared and the mask worked out over the
    // rectangles around the discs alone, row by row in one pass.
    const RadialMaskOnDCAndCenter mask{data->rows, data->cols, carrier[0], carrier[1], data->radius};
    const MaskedRows rows{mask, spectrum, out, discBoxes(carrier, *data)};
    thrust::for_each(thrust::device, thrust::counting_iterator<int>(0), thrust::counting_iterator<int>(data->rows),
                     rows);
}

ProcFringeQualityEstimator::ProcFringeQualityEstimator(int rows, int cols, int radius, int lowPercentile,
                                                       int highPercentile)
    : m_state(
        std::make_shared<State>(ProcFringeQualityEstimatorData{rows, cols, radius, lowPercentile, highPercentile}))
{
    const bool packed = cols >= 2 && cols % 2 == 0;
    cufftHandle plan = 0;
    zv::cufftErrCheckFunc(cufftPlan2d(&plan, rows, packed ? cols / 2 : cols, CUFFT_C2C), __FILE__, __LINE__, true);
    m_state->data.plan = plan;
    m_state->planMade = true;
    if (packed) {
        std::vector<float2> twiddles(static_cast<std::size_t>(cols / 2));
        for (int l = 0; l < cols / 2; ++l) {
            const double angle = 2.0 * std::numbers::pi * l / cols;
            twiddles[static_cast<std::size_t>(l)] =
                make_float2(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        }
        zv::checkThrust(__FILE__, __LINE__, [&] {
            m_state->twiddles = zv::proc::cuda::DeviceVector<float2>(twiddles.begin(), twiddles.end());
        });
        m_state->packed = true;
        // The three rectangles' rows (those of reach, at most 3 (2 steps + 1)), by lines when
        // they are under half the rows.
        const long long steps = (static_cast<long long>(std::max(radius, 0)) * rows + 1023) / 1024 + 2;
        const long long lines = 3 * (2 * steps + 1);
        if (lines < rows / 2) {
            int half = cols / 2;
            int length = rows;
            cufftHandle rowPlan = 0;
            zv::cufftErrCheckFunc(cufftPlanMany(&rowPlan, 1, &half, nullptr, 1, half, nullptr, 1, half, CUFFT_C2C,
                                                static_cast<int>(lines)),
                                  __FILE__, __LINE__, true);
            int width = std::min(State::CHUNK_COLUMNS, half);
            cufftHandle chunkPlan = 0;
            cufftHandle lastChunkPlan = 0;
            cufftResult made =
                cufftPlanMany(&chunkPlan, 1, &length, nullptr, 1, length, nullptr, 1, length, CUFFT_C2C, width);
            const bool narrowerLast = made == CUFFT_SUCCESS && half % width != 0;
            if (narrowerLast) {
                made = cufftPlanMany(&lastChunkPlan, 1, &length, nullptr, 1, length, nullptr, 1, length, CUFFT_C2C,
                                     half % width);
                if (made != CUFFT_SUCCESS)
                    cufftDestroy(chunkPlan);
            }
            if (made != CUFFT_SUCCESS)
                cufftDestroy(rowPlan);
            zv::cufftErrCheckFunc(made, __FILE__, __LINE__, true);
            m_state->rowPlan = rowPlan;
            m_state->chunkPlan = chunkPlan;
            if (narrowerLast)
                m_state->lastChunkPlan = lastChunkPlan;
            m_state->chunkColumns = width;
            m_state->lineRows = static_cast<int>(lines);
        }
    }
}

ProcFringeQualityEstimator::~ProcFringeQualityEstimator() = default;

void ProcFringeQualityEstimator::applyImpl(double* quality, const float2* spectrum,
                                           const std::array<int, 2>& carrier) const
{
    const ProcFringeQualityEstimatorData& data = m_state->data;
    const int n = data.rows * data.cols;
    auto& filtered = m_state->filtered;
    auto& blockCounts = m_state->blockCounts;
    auto& hostBlockCounts = m_state->hostBlockCounts;
    const int blocks = (n + GreyCounts::BLOCK - 1) / GreyCounts::BLOCK;
    const bool packed = m_state->packed;
    State& state = *m_state;
    const std::vector<int> rowsHeld = state.lineRows > 0 ? discRows(carrier.data(), data) : std::vector<int>{};
    const bool byLines = state.lineRows > 0 && rowsHeld.size() <= static_cast<std::size_t>(state.lineRows);
    const int half = data.cols / 2;
    // By lines the counts are the column chunks'.
    const int counted = byLines ? (half + state.chunkColumns - 1) / state.chunkColumns : blocks;
    zv::checkThrust(__FILE__, __LINE__, [&] {
        filtered.resize(static_cast<std::size_t>(packed ? n / 2 : n));
        blockCounts.resize(static_cast<std::size_t>(counted) * 256);
        hostBlockCounts.resize(blockCounts.size());
        if (byLines) {
            state.hostRowOf.assign(static_cast<std::size_t>(state.lineRows), -1);
            state.hostLineOf.assign(static_cast<std::size_t>(data.rows), -1);
            for (std::size_t i = 0; i < rowsHeld.size(); ++i) {
                state.hostRowOf[i] = rowsHeld[i];
                state.hostLineOf[static_cast<std::size_t>(rowsHeld[i])] = static_cast<int>(i);
            }
            state.gathered.resize(static_cast<std::size_t>(state.lineRows) * static_cast<std::size_t>(half));
            state.rowOf.resize(state.hostRowOf.size());
            state.lineOf.resize(state.hostLineOf.size());
            thrust::copy(state.hostRowOf.begin(), state.hostRowOf.end(), state.rowOf.begin());
            thrust::copy(state.hostLineOf.begin(), state.hostLineOf.end(), state.lineOf.begin());
            // The few lines are made on this thread: waking the workers would cost more.
            const zv::gpu::ScopedSerialExecution serial;
            packedMask(thrust::raw_pointer_cast(state.gathered.data()), spectrum, carrier.data(), data,
                       thrust::raw_pointer_cast(state.twiddles.data()), thrust::raw_pointer_cast(state.rowOf.data()),
                       state.lineRows);
        } else if (packed) {
            packedMask(thrust::raw_pointer_cast(filtered.data()), spectrum, carrier.data(), data,
                       thrust::raw_pointer_cast(state.twiddles.data()));
        } else {
            ApplyFringeQualityMask(thrust::raw_pointer_cast(filtered.data()), spectrum, carrier.data(), &data);
        }
    });
    float2* f = thrust::raw_pointer_cast(filtered.data());
    const float divisor = static_cast<float>(n);
    const bool exact = zv::algochain::fastmath::hasExactReciprocal(divisor);
    if (byLines) {
        float2* g = thrust::raw_pointer_cast(state.gathered.data());
        {
            const zv::gpu::ScopedSerialExecution serial;
            zv::cufftErrCheckFunc(cufftExecC2C(state.rowPlan, g, g, CUFFT_INVERSE), __FILE__, __LINE__, true);
        }
        // One pass over the columns' chunks: each is gathered, transformed and counted by one
        // worker, with no pass of its own for the transposition, the transform or the count.
        std::vector<cufftResult> status(static_cast<std::size_t>(counted), CUFFT_SUCCESS);
        zv::checkThrust(__FILE__, __LINE__, [&] {
            zv::algochain::forEachChunk(counted, ColumnChunks{g, thrust::raw_pointer_cast(state.lineOf.data()), f,
                                                              data.rows, half, state.chunkColumns, state.chunkPlan,
                                                              state.lastChunkPlan.value_or(state.chunkPlan),
                                                              thrust::raw_pointer_cast(blockCounts.data()),
                                                              status.data(), divisor, exact});
            thrust::copy(blockCounts.begin(), blockCounts.end(), hostBlockCounts.begin());
        });
        for (const cufftResult done : status)
            zv::cufftErrCheckFunc(done, __FILE__, __LINE__, true);
    } else {
        zv::cufftErrCheckFunc(cufftExecC2C(data.plan, f, f, CUFFT_INVERSE), __FILE__, __LINE__, true);
    }
    zv::checkThrust(__FILE__, __LINE__, [&] {
        if (byLines)
            return;
        const auto first = thrust::counting_iterator<int>(0);
        // Packed, the floats in turn are the filtered hologram's samples; else every other one.
        thrust::for_each(thrust::device, first, first + blocks,
                         GreyCounts{reinterpret_cast<const float*>(f), packed ? 1 : 2,
                                    thrust::raw_pointer_cast(blockCounts.data()), n, divisor, exact});
        thrust::copy(blockCounts.begin(), blockCounts.end(), hostBlockCounts.begin());
    });
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    // The grey levels take 256 values: their counts, summed, give how many pixels lie at or below
    // each level, with no sort.
    std::array<long long, 256> levelCounts{};
    for (int b = 0; b < counted; ++b)
        for (int v = 0; v < 256; ++v)
            levelCounts[static_cast<std::size_t>(v)] += hostBlockCounts[static_cast<std::size_t>(b) * 256 + v];
    std::array<long long, 256> hostCounts{};
    long long atOrBelow = 0;
    for (int k = 0; k < 256; ++k) {
        atOrBelow += levelCounts[static_cast<std::size_t>(k)];
        hostCounts[static_cast<std::size_t>(k)] = atOrBelow;
    }
    // The 256 cumulative fractions are read on the host: the first grey level reaching each
    // percentile, 256 when none does.
    auto firstReaching = [&](int percentile) {
        const double target = percentile / 100.0;
        for (int k = 0; k < 256; ++k)
            if (static_cast<double>(hostCounts[k]) / n >= target)
                return k;
        return 256;
    };
    *quality = (firstReaching(data.highPercentile) - firstReaching(data.lowPercentile)) / 255.0;
}
