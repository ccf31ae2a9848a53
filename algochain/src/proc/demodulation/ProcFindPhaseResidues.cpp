#include "algochain/proc/demodulation/ProcFindPhaseResidues.h"

#include "algochain/LogAndThrow.h"
#include "algochain/ProcessingFatalError.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceAllocator.h"
#include "algochain/proc/math_basics/ProcComplexToPolarForm.h"
#include "proc/utils/TakenChunks.h"

#include <cuda/Runtime.h>
#include <foundation/CpuClones.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace zv::algochain {

namespace {

/// FindResidues::wrap without the call to floor: the integer part is corrected downwards for
/// negative quotients, which gives the same integer (NaN and quotients beyond the int range give
/// the same indefinite value as the conversion of floor's result).
inline float wrapInLine(float x)
{
    constexpr float pi = 3.1415927f;
    const float d = x / pi;
    const int t = static_cast<int>(d);
    const int q = d < static_cast<float>(t) && t != std::numeric_limits<int>::min() ? t - 1 : t;
    const int m = q % 2;
    const float d1 = (d - static_cast<float>(q)) + static_cast<float>(m);
    const float d2 = d1 > 1.0f ? d1 - 2.0f : (d1 < -1.0f ? d1 + 2.0f : d1);
    return d2 * pi;
}

/// The charges of the loops v = 0 .. count - 1 between the rows up and down, as FindResidues
/// gives them, side by side. Built for AVX2 as well, taken when the processor has it; both give
/// the same bits.
ZV_CLONES_AVX2 void chargeRow(const float* up, const float* down, int count, int* out)
{
#pragma omp simd
    for (int v = 0; v < count; ++v) {
        const float p00 = up[v];
        const float p01 = up[v + 1];
        const float p11 = down[v + 1];
        const float p10 = down[v];
        float sum = wrapInLine(p11 - p01) + wrapInLine(p01 - p00);
        sum = sum + wrapInLine(p10 - p11);
        sum = sum + wrapInLine(p00 - p10);
        constexpr float twoPi = 6.2831855f;
        const bool plus = std::fabs(static_cast<double>(sum - twoPi)) < 0.0001;
        const bool minus = std::fabs(static_cast<double>(sum + twoPi)) < 0.0001;
        out[v] = plus ? 1 : (minus ? -1 : 0);
    }
}

/// How many positive and negative residues a row holds.
struct RowCount
{
    int positive;
    int negative;
};

/// The charged pixels of a row, a stretch of the row at a time in a buffer of the stack: the
/// inner rows' pixels outside the border band, none on the others (nor on the last row and
/// column). With indices, the rows' positive and negative pixels are written there in ascending
/// order from the row's offsets; without, they are counted.
struct ChargedRows
{
    int rows;
    int cols;
    int border;
    const float* phase;
    RowCount* counts;
    const RowCount* offsets = nullptr;
    int* positive = nullptr;
    int* negative = nullptr;

    bool inner(int u) const { return u >= border && u < rows - 1 - border; }

    ZV_GPU_FN void operator()(int u) const { row(u, phase + (static_cast<std::ptrdiff_t>(u) + 1) * cols); }

    /// Row u's charges against the row below it, read from down (unread when u is not inner).
    void row(int u, const float* down) const
    {
        RowCount found{0, 0};
        const bool inner = this->inner(u);
        const int first = inner ? std::min(border, cols) : cols;
        const int last = inner ? std::max(first, cols - 1 - border) : cols;
        const bool write = offsets != nullptr;
        if (write && counts[u].positive == 0 && counts[u].negative == 0)
            return;
        const RowCount at = write ? offsets[u] : RowCount{0, 0};
        const float* up = phase + static_cast<std::ptrdiff_t>(u) * cols;
        constexpr int STRETCH = 256;
        int charges[STRETCH];
        for (int v0 = first; v0 < last; v0 += STRETCH) {
            const int count = std::min(STRETCH, last - v0);
            chargeRow(up + v0, down + v0, count, charges);
            for (int v = 0; v < count; ++v) {
                const int charge = charges[v];
                if (charge == 0)
                    continue;
                const int index = u * cols + v0 + v;
                if (charge > 0) {
                    if (write)
                        positive[at.positive + found.positive] = index;
                    ++found.positive;
                } else {
                    if (write)
                        negative[at.negative + found.negative] = index;
                    ++found.negative;
                }
            }
        }
        if (!write)
            counts[u] = found;
    }
};

/// Rows of a band per chunk of work.
constexpr int BAND = 8;

/// The first pass of a search on a field: each band's phases written from the field, then its
/// rows' charges counted, the last against the next band's first row, whose phases the band
/// works out for itself rather than wait for the band that writes them.
struct PhasedBands
{
    ChargedRows charged; // its phase is where phases are written
    float* phase;
    const float2* field;

    void operator()(int band) const
    {
        const int rows = charged.rows;
        const std::ptrdiff_t cols = charged.cols;
        const int first = band * BAND;
        const int end = std::min(rows, first + BAND);
        for (int u = first; u < end; ++u)
            wrappedPhases(field + u * cols, phase + u * cols, cols);
        for (int u = first; u + 1 < end; ++u)
            charged(u);
        const int last = end - 1;
        if (end < rows && charged.inner(last)) {
            std::vector<float> below(static_cast<std::size_t>(cols));
            wrappedPhases(field + end * cols, below.data(), cols);
            charged.row(last, below.data());
        } else {
            charged(last);
        }
    }
};

/// n elements of device memory left as they come: for an array whose every element is written
/// before it is read, with no pass that clears it first.
template <class T>
class UnclearedDeviceArray
{
public:
    explicit UnclearedDeviceArray(std::size_t n) : m_size(n), m_data(proc::cuda::DeviceAllocator<T>().allocate(n)) {}
    ~UnclearedDeviceArray() { proc::cuda::DeviceAllocator<T>().deallocate(m_data, m_size); }
    UnclearedDeviceArray(const UnclearedDeviceArray&) = delete;
    UnclearedDeviceArray& operator=(const UnclearedDeviceArray&) = delete;

    T* data() const { return thrust::raw_pointer_cast(m_data); }

private:
    std::size_t m_size;
    typename proc::cuda::DeviceAllocator<T>::pointer m_data;
};

} // namespace

ProcFindPhaseResidues::ProcFindPhaseResidues(int rows, int cols, int border)
    : m_rows(rows), m_cols(cols), m_border(border)
{
    // A negative border would let the last row's and column's loops read past the map.
    if (border < 0)
        logAndThrow<zv::LogicError>(ZV_HERE, "Phase residues: the border cannot be negative");
}

void ProcFindPhaseResidues::applyImpl(std::tuple<std::vector<int>, std::vector<int>>* out, const float* phase,
                                      const zv::memory_tag& tag) const
{
    if (tag != zv::memory_tag::device)
        logAndThrow<ProcessingFatalError>(ZV_HERE, "Phase residues can only be found on device memory");
    search(out, phase, nullptr, nullptr);
}

void ProcFindPhaseResidues::applyToField(std::tuple<std::vector<int>, std::vector<int>>* out, float* phase,
                                         const float2* field) const
{
    search(out, phase, field, phase);
}

void ProcFindPhaseResidues::search(std::tuple<std::vector<int>, std::vector<int>>* out, const float* phase,
                                   const float2* field, float* written) const
{
    const int rows = m_rows > 0 && m_cols > 0 ? m_rows : 0;
    std::vector<int> positive;
    std::vector<int> negative;
    checkThrust(__FILE__, __LINE__, [&] {
        // The rows' counts, then their offsets, then the indices: no map-sized buffer is needed.
        // Every row's count is written by the first pass.
        const UnclearedDeviceArray<RowCount> counts(static_cast<std::size_t>(rows));
        ChargedRows charged{m_rows, m_cols, m_border, phase, counts.data()};
        // Bands of rows, taken by the workers one at a time.
        const int bands = (rows + BAND - 1) / BAND;
        const auto byBands = [rows, bands](const ChargedRows& ofRow) {
            forEachChunk(bands, [ofRow, rows](int band) {
                for (int u = band * BAND; u < std::min(rows, (band + 1) * BAND); ++u)
                    ofRow(u);
            });
        };
        if (field != nullptr && m_cols > 0)
            forEachChunk(bands, PhasedBands{charged, written, field});
        else
            byBands(charged);
        std::vector<RowCount> offsets(static_cast<std::size_t>(rows));
        if (rows > 0)
            cudaMemcpy(offsets.data(), counts.data(), offsets.size() * sizeof(RowCount), cudaMemcpyDeviceToHost);
        RowCount total{0, 0};
        for (RowCount& row : offsets)
            row = std::exchange(total, RowCount{total.positive + row.positive, total.negative + row.negative});
        if (total.positive == 0 && total.negative == 0)
            return;
        const proc::cuda::DeviceVector<RowCount> deviceOffsets(offsets.begin(), offsets.end());
        proc::cuda::DeviceVector<int> indices(static_cast<std::size_t>(total.positive + total.negative));
        charged.offsets = thrust::raw_pointer_cast(deviceOffsets.data());
        charged.positive = thrust::raw_pointer_cast(indices.data());
        charged.negative = charged.positive + total.positive;
        byBands(charged);
        positive.resize(static_cast<std::size_t>(total.positive));
        negative.resize(static_cast<std::size_t>(total.negative));
        if (total.positive > 0)
            cudaMemcpy(positive.data(), charged.positive, positive.size() * sizeof(int), cudaMemcpyDeviceToHost);
        if (total.negative > 0)
            cudaMemcpy(negative.data(), charged.negative, negative.size() * sizeof(int), cudaMemcpyDeviceToHost);
    });
    errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    // Both lists are complete before the caller's record changes.
    std::get<0>(*out) = std::move(positive);
    std::get<1>(*out) = std::move(negative);
}

} // namespace zv::algochain
