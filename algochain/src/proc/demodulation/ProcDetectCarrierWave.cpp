#include "algochain/proc/demodulation/ProcDetectCarrierWave.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceAllocator.h"
#include "algochain/proc/math_basics/FastMath.h"
#include "proc/utils/TakenChunks.h"

#include <foundation/CpuClones.h>

#include <thrust/copy.h>
#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>
#include <thrust/transform_reduce.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zv {

namespace {

struct MaskByte
{
    MaskedAmplitudeComp comp;

    ZV_GPU_FN unsigned char operator()(int i) const { return comp.admissible(i) ? 1 : 0; }
};

/// A sample as the search ranks it.
struct CarrierCandidate
{
    int admissible;
    float modulus;
    int index;
};

struct ComputedAdmissibility
{
    MaskedAmplitudeComp comp;

    ZV_GPU_INLINE bool operator()(int i) const { return comp.admissible(i); }
};

struct MaskedAdmissibility
{
    const unsigned char* mask;

    ZV_GPU_INLINE bool operator()(int i) const { return mask[i] != 0; }
};

/// Each sample's rank is worked out once, not at every comparison. An inadmissible sample only
/// matters when no sample is admissible: its modulus is left out unless asked for.
template <class Admissibility>
struct ToCandidate
{
    const float2* spectrum;
    Admissibility admissibility;
    bool everyModulus;

    ZV_GPU_FN CarrierCandidate operator()(int i) const
    {
        const bool admissible = admissibility(i);
        return CarrierCandidate{admissible ? 1 : 0, admissible || everyModulus ? cuCabsf(spectrum[i]) : 0.0f, i};
    }
};

/// The order of MaskedAmplitudeComp: admissible before the rest, then the larger modulus; among
/// equals the smaller index, whichever order the two come in.
struct BrighterCandidate
{
    ZV_GPU_FN CarrierCandidate operator()(const CarrierCandidate& a, const CarrierCandidate& b) const
    {
        if (a.admissible != b.admissible)
            return a.admissible > b.admissible ? a : b;
        if (a.modulus < b.modulus)
            return b;
        if (b.modulus < a.modulus)
            return a;
        return a.index < b.index ? a : b;
    }
};

template <class Admissibility>
void findCarrier(int* out, const float2* spectrum, int rows, int cols, const Admissibility& admissibility)
{
    out[0] = 0;
    out[1] = 0;
    if (rows <= 0 || cols <= 0)
        return;
    const int n = rows * cols;
    const auto index = thrust::counting_iterator<int>(0);
    const ToCandidate<Admissibility> admissibleOnly{spectrum, admissibility, false};
    CarrierCandidate found = thrust::transform_reduce(thrust::device, index, index + n, admissibleOnly,
                                                      admissibleOnly(0), BrighterCandidate{});
    if (found.admissible == 0) {
        const ToCandidate<Admissibility> all{spectrum, admissibility, true};
        found = thrust::transform_reduce(thrust::device, index, index + n, all, all(0), BrighterCandidate{});
    }
    // The winner's position is its index: only that crosses to the host.
    out[0] = MaskedAmplitudeComp::signedFrequency(found.index / cols, rows);
    out[1] = MaskedAmplitudeComp::signedFrequency(found.index % cols, cols);
}

/// The largest modulus among the admissible samples of a row, -1 when it has none; nan is set
/// when an admissible sample's modulus is NaN. Built for AVX2 as well, taken when the processor
/// has it; both give the same bits.
ZV_CLONES_AVX2 float brightestOfRow(const float2* row, const unsigned char* mask, int cols, int& nan)
{
    float best = -1.0f;
    int unordered = 0;
#pragma omp simd reduction(max : best) reduction(| : unordered)
    for (int c = 0; c < cols; ++c) {
        const float m = algochain::fastmath::modulus(row[c].x, row[c].y);
        const bool admissible = mask[c] != 0;
        unordered |= admissible && m != m ? 1 : 0;
        const float v = admissible && m == m ? m : -1.0f;
        best = best > v ? best : v;
    }
    nan = unordered;
    return best;
}

/// Each row's brightest admissible modulus and whether an admissible modulus of it is NaN. Only
/// the row's stretch that holds its admissible samples is read: spans[2 r] is its first column
/// and spans[2 r + 1] its length, the stretch running on from column 0 past the row's end.
struct BrightestOfRows
{
    const float2* spectrum;
    const unsigned char* mask;
    const int* spans;
    int cols;
    float* best;
    int* nan;

    ZV_GPU_FN void operator()(int r) const
    {
        const std::size_t offset = static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
        const int first = spans[2 * r];
        const int length = spans[2 * r + 1];
        const int own = std::min(length, cols - first);
        int unordered = 0;
        float found = brightestOfRow(spectrum + offset + first, mask + offset + first, own, unordered);
        if (length > own) {
            int wrapped = 0;
            const float rest = brightestOfRow(spectrum + offset, mask + offset, length - own, wrapped);
            found = found > rest ? found : rest;
            unordered |= wrapped;
        }
        best[r] = found;
        nan[r] = unordered;
    }
};

/// Per row of the rows x cols mask, the first column and length of the shortest stretch (running
/// on from column 0 past the row's end) that holds every admissible sample of the row: the row
/// less its longest run of inadmissible samples, taken around the end. A row without admissible
/// samples gets length 0.
std::vector<int> admissibleSpans(const std::vector<unsigned char>& mask, int rows, int cols)
{
    std::vector<int> spans(2 * static_cast<std::size_t>(rows), 0);
    for (int r = 0; r < rows; ++r) {
        const unsigned char* row = mask.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols);
        int firstAdmissible = -1;
        for (int c = 0; c < cols && firstAdmissible < 0; ++c)
            if (row[c] != 0)
                firstAdmissible = c;
        if (firstAdmissible < 0)
            continue;
        // The runs of inadmissible samples, walked once around the row from an admissible one.
        int longest = 0;
        int longestEnd = firstAdmissible;
        int run = 0;
        for (int step = 1; step <= cols; ++step) {
            const int c = (firstAdmissible + step) % cols;
            if (row[c] == 0) {
                ++run;
                continue;
            }
            if (run > longest) {
                longest = run;
                longestEnd = c;
            }
            run = 0;
        }
        spans[2 * static_cast<std::size_t>(r)] = longestEnd;
        spans[2 * static_cast<std::size_t>(r) + 1] = cols - longest;
    }
    return spans;
}

/// findCarrier's answer for a spectrum whose admissible moduli hold no NaN and that has an
/// admissible sample: the largest modulus, the first of its row, the row the first that holds it.
/// False when the spectrum is not such a one. The rows are searched side by side, each for its
/// own brightest sample, and the rows' answers then read in order: the same sample as one search
/// of the rows in turn. The host back-end's device memory is the host's: the rows' answers and
/// the winner's row are read where they lie.
bool findBrightestAdmissible(int* out, const float2* spectrum, int rows, int cols, const unsigned char* mask,
                             const int* spans)
{
    std::vector<float> rowBest(static_cast<std::size_t>(rows));
    std::vector<int> rowNan(static_cast<std::size_t>(rows));
    // Bands of rows, taken by the workers one at a time.
    constexpr int BAND = 16;
    const BrightestOfRows ofRow{spectrum, mask, spans, cols, rowBest.data(), rowNan.data()};
    algochain::forEachChunk((rows + BAND - 1) / BAND, [ofRow, rows](int band) {
        for (int r = band * BAND; r < std::min(rows, (band + 1) * BAND); ++r)
            ofRow(r);
    });
    float best = -1.0f;
    int bestRow = -1;
    for (int r = 0; r < rows; ++r) {
        if (rowNan[static_cast<std::size_t>(r)] != 0)
            return false;
        const float m = rowBest[static_cast<std::size_t>(r)];
        if (m > best) {
            best = m;
            bestRow = r;
        }
    }
    if (bestRow < 0)
        return false;
    const std::size_t offset = static_cast<std::size_t>(bestRow) * static_cast<std::size_t>(cols);
    for (int c = 0; c < cols; ++c) {
        const float2 z = spectrum[offset + static_cast<std::size_t>(c)];
        if (mask[offset + static_cast<std::size_t>(c)] != 0 && algochain::fastmath::modulus(z.x, z.y) == best) {
            out[0] = MaskedAmplitudeComp::signedFrequency(bestRow, rows);
            out[1] = MaskedAmplitudeComp::signedFrequency(c, cols);
            return true;
        }
    }
    return false;
}

} // namespace

void detect_carrier_wave(int* out, const float2* spectrum, int rows, int cols, int radius)
{
    findCarrier(out, spectrum, rows, cols, ComputedAdmissibility{{rows, cols, radius}});
}

void isInDetectCarrierWaveMask(unsigned char* mask, int rows, int cols, int radius)
{
    if (rows <= 0 || cols <= 0)
        return;
    thrust::transform(thrust::device, thrust::counting_iterator<int>(0), thrust::counting_iterator<int>(rows * cols),
                      mask, MaskByte{{rows, cols, radius}});
}

namespace algochain {

struct CarrierWaveMask
{
    proc::cuda::DeviceVector<unsigned char> admissible;
    // Each row's stretch that holds its admissible samples (see admissibleSpans).
    proc::cuda::DeviceVector<int> spans;
};

ProcDetectCarrierWave::ProcDetectCarrierWave(int rows, int cols, int radius)
    : m_rows(rows), m_cols(cols), m_radius(radius)
{
    if (rows <= 0 || cols <= 0)
        return;
    auto mask = std::make_shared<CarrierWaveMask>();
    zv::checkThrust(__FILE__, __LINE__, [&] {
        mask->admissible.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
        isInDetectCarrierWaveMask(thrust::raw_pointer_cast(mask->admissible.data()), rows, cols, radius);
        std::vector<unsigned char> admissible(mask->admissible.size());
        thrust::copy(mask->admissible.begin(), mask->admissible.end(), admissible.begin());
        const std::vector<int> spans = admissibleSpans(admissible, rows, cols);
        mask->spans = proc::cuda::DeviceVector<int>(spans.begin(), spans.end());
    });
    m_mask = std::move(mask);
}

void ProcDetectCarrierWave::applyImpl(int* out, const float2* spectrum) const
{
    if (!m_mask) {
        detect_carrier_wave(out, spectrum, m_rows, m_cols, m_radius);
        return;
    }
    const unsigned char* mask = thrust::raw_pointer_cast(m_mask->admissible.data());
    // Without NaN the order of the candidates is total and the brightest admissible sample is
    // found side by side; otherwise, or without an admissible sample, the candidates are ranked
    // one by one.
    if (!findBrightestAdmissible(out, spectrum, m_rows, m_cols, mask, thrust::raw_pointer_cast(m_mask->spans.data())))
        findCarrier(out, spectrum, m_rows, m_cols, MaskedAdmissibility{mask});
}

} // namespace algochain
} // namespace zv
