#include "algochain/proc/demodulation/ProcFringeQualityEstimator.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceAllocator.h"
#include "algochain/proc/math_basics/FastMath.h"

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <cuda/Runtime.h>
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
    // Work buffers of the state's one call at a time, made by the first call: the masked
    // spectrum, and each block's counts of the 256 grey levels.
    zv::proc::cuda::DeviceVector<float2> filtered;
    zv::proc::cuda::DeviceVector<std::uint32_t> blockCounts;
    std::vector<std::uint32_t> hostBlockCounts;

    ~State()
    {
        if (planMade)
            cufftDestroy(data.plan);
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

    ZV_GPU_FN float2 operator()(int i, const float2& z) const
    {
        const int u = signedFrequency(i / cols, rows);
        const int v = signedFrequency(i % cols, cols);
        const float r = static_cast<float>(radius);
        const bool keep =
            distance(u, v) < r || distance(u - carrier0, v - carrier1) < r || distance(u + carrier0, v + carrier1) < r;
        return keep ? z : make_float2(0.0f, 0.0f);
    }

    ZV_GPU_FN float distance(int a, int b) const
    {
        const float s0 = 1024.0f / static_cast<float>(rows);
        const float s1 = 1024.0f / static_cast<float>(cols);
        return std::sqrt((s0 * s0 * static_cast<float>(a)) * static_cast<float>(a)
                         + (s1 * s1 * static_cast<float>(b)) * static_cast<float>(b));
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
        for (const Box& box : boxes) {
            if (u < box.u0 || u > box.u1)
                continue;
            for (int v = box.v0; v <= box.v1; ++v) {
                const int c = v < 0 ? v + cols : v;
                const int i = k * cols + c;
                row[c] = mask(i, spectrum[i]);
            }
        }
    }
};

/// Row k of the packed array whose inverse transform holds the real part of the masked
/// spectrum's inverse, samples 2j and 2j + 1 of a row as real and imaginary parts of element j.
/// The real part is the inverse of the masked spectrum's Hermitian part H(k, l) = (M(k, l) +
/// conj M(-k, -l)) / 2; element l of the row is E + iO with E = H(k, l) + H(k, l + cols / 2) the
/// even samples' spectrum and O = (H(k, l) - H(k, l + cols / 2)) exp(2 pi i l / cols) the odd
/// samples'. Only the columns a disc's rectangle reaches in row k or in its mirror row can be
/// other than 0: the row is cleared and those worked out.
struct PackedMaskedRows
{
    RadialMaskOnDCAndCenter mask;
    const float2* spectrum;
    float2* out;
    std::array<Box, 3> boxes;
    const float2* twiddles;

    ZV_GPU_FN float2 masked(int k, int c) const
    {
        const int i = k * mask.cols + c;
        return mask(i, spectrum[i]);
    }

    /// H at row k (mirror row km) and column c.
    ZV_GPU_FN float2 hermitian(int k, int km, int c) const
    {
        const int cols = mask.cols;
        const float2 a = masked(k, c);
        const float2 b = masked(km, c == 0 ? 0 : cols - c);
        return make_float2(0.5f * (a.x + b.x), 0.5f * (a.y - b.y));
    }

    ZV_GPU_FN float2 element(int k, int km, int l) const
    {
        const int half = mask.cols / 2;
        const float2 low = hermitian(k, km, l);
        const float2 high = hermitian(k, km, l + half);
        const float2 even = make_float2(low.x + high.x, low.y + high.y);
        const float2 odd = cuCmulf(make_float2(low.x - high.x, low.y - high.y), twiddles[l]);
        return make_float2(even.x - odd.y, even.y + odd.x);
    }

    ZV_GPU_FN void operator()(int k) const
    {
        const int rows = mask.rows;
        const int cols = mask.cols;
        const int half = cols / 2;
        float2* row = out + static_cast<std::ptrdiff_t>(k) * half;
        for (int l = 0; l < half; ++l)
            row[l] = make_float2(0.0f, 0.0f);
        const int km = k == 0 ? 0 : rows - k;
        const int u = signedFrequency(k, rows);
        const int um = signedFrequency(km, rows);
        for (const Box& box : boxes) {
            // Columns of row k, or of the mirror row (negated), that the rectangle holds.
            for (const int sign : {1, -1}) {
                const int crossed = sign > 0 ? u : um;
                if (crossed < box.u0 || crossed > box.u1)
                    continue;
                for (int v = box.v0; v <= box.v1; ++v) {
                    int c = sign * v;
                    c = c < 0 ? c + cols : c;
                    c = c >= cols ? c - cols : c;
                    const int l = c >= half ? c - half : c;
                    row[l] = element(k, km, l);
                }
            }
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

/// Block b's counts of the grey levels of its values (value i at in[i * stride]), into counts[256 b .. 256 b + 255]:
/// the levels are counted where they are made, with no array of them.
struct GreyCounts
{
    static constexpr int BLOCK = 16384;
    static constexpr int STRETCH = 4096;

    const float* in;
    int stride;
    std::uint32_t* counts;
    int n;
    float divisor;
    bool exact;

    ZV_GPU_FN void operator()(int block) const
    {
        std::uint32_t* own = counts + static_cast<std::ptrdiff_t>(block) * 256;
        for (int v = 0; v < 256; ++v)
            own[v] = 0;
        unsigned char levels[STRETCH];
        const int end = std::min(n, (block + 1) * BLOCK);
        for (int first = block * BLOCK; first < end; first += STRETCH) {
            const int count = std::min(STRETCH, end - first);
            greyBlock(in + static_cast<std::ptrdiff_t>(first) * stride, stride, levels, count, divisor, exact);
            for (int i = 0; i < count; ++i)
                ++own[levels[i]];
        }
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
                const float2* twiddles)
{
    const RadialMaskOnDCAndCenter mask{data.rows, data.cols, carrier[0], carrier[1], data.radius};
    thrust::for_each(thrust::device, thrust::counting_iterator<int>(0), thrust::counting_iterator<int>(data.rows),
                     PackedMaskedRows{mask, spectrum, out, discBoxes(carrier, data), twiddles});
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
    zv::checkThrust(__FILE__, __LINE__, [&] {
        filtered.resize(static_cast<std::size_t>(packed ? n / 2 : n));
        blockCounts.resize(static_cast<std::size_t>(blocks) * 256);
        hostBlockCounts.resize(blockCounts.size());
        if (packed)
            packedMask(thrust::raw_pointer_cast(filtered.data()), spectrum, carrier.data(), data,
                       thrust::raw_pointer_cast(m_state->twiddles.data()));
        else
            ApplyFringeQualityMask(thrust::raw_pointer_cast(filtered.data()), spectrum, carrier.data(), &data);
    });
    float2* f = thrust::raw_pointer_cast(filtered.data());
    zv::cufftErrCheckFunc(cufftExecC2C(data.plan, f, f, CUFFT_INVERSE), __FILE__, __LINE__, true);
    zv::checkThrust(__FILE__, __LINE__, [&] {
        const float divisor = static_cast<float>(n);
        const auto first = thrust::counting_iterator<int>(0);
        // Packed, the floats in turn are the filtered hologram's samples; else every other one.
        thrust::for_each(thrust::device, first, first + blocks,
                         GreyCounts{reinterpret_cast<const float*>(f), packed ? 1 : 2,
                                    thrust::raw_pointer_cast(blockCounts.data()), n, divisor,
                                    zv::algochain::fastmath::hasExactReciprocal(divisor)});
        thrust::copy(blockCounts.begin(), blockCounts.end(), hostBlockCounts.begin());
    });
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    // The grey levels take 256 values: their counts, summed, give how many pixels lie at or below
    // each level, with no sort.
    std::array<long long, 256> levelCounts{};
    for (int b = 0; b < blocks; ++b)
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
