/*
 * Turns a complex volume into two float volumes, one per index functor, while scaling each plane
 * by its own factor and moving the planes cyclically along depth. Both kinds of conversion go
 * through convert, which runs ComplexIorRows once per row; the items are independent because each
 * writes its own output row. applyImpl asks for the volumes alone. applyWithExtremes also has each
 * row leave its smallest and largest real result in m_rowExtremes, merges them afterwards, and
 * searches the finished volume instead when the row results cannot settle the answer.
 */
#include "algochain/proc/ri_reconstruction/ProcComplexIOR.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceVectorWrapper.h"
#include "algochain/proc/ri_reconstruction/IorFunctors.h"
#include "algochain/proc/utils/Extremes.h"

#include <cuda/GpuDefs.h>
#include <foundation/CpuClones.h>
#include <zvtools/Exception.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>

#include <algorithm>
#include <cstdint>

namespace {

/// One row of the volume: its samples are taken side by side.
struct ComplexIorRows
{
    const float2* potential;
    float* real;
    float* imaginary;
    const float* factors;
    ProcComplexIOR::RowExtremes* extremes; // per output row, or none
    float divisor;                         // of each sample first, with extremes only
    float offset;                          // added to each compensated sample's real part
    std::uint64_t rows;
    std::uint64_t cols;
    std::uint64_t depth;
    // Must already lie in [0, depth); the constructor brings it there.
    std::uint64_t depthShift;
    float mediumIndex;

    ZV_GPU_FN void operator()(std::uint64_t row) const;
};

// Built for AVX2 as well, taken when the processor has it; both give the same bits.
ZV_CLONES_AVX2 void complexIorRow(const ComplexIorRows& rule, std::uint64_t row)
{
    const std::uint64_t plane = row / rule.rows;
    // Moves the plane and keeps the row within it. With depth 4, 10 rows and a shift of 2, row 35
    // is row 5 of plane 3 and lands in plane (3 + 2) % 4 = 1, so target is 15. No two rows share a
    // target, which lets the items run in parallel without locking.
    const std::uint64_t target = ((plane + rule.depthShift) % rule.depth) * rule.rows + row % rule.rows;
    const float2* in = rule.potential + row * rule.cols;
    float* re = rule.real + target * rule.cols;
    float* im = rule.imaginary + target * rule.cols;
    // The factor belongs to the source plane, not to the plane the row is moved to.
    const float f = rule.factors[plane];
    const iorCalc realRule{rule.mediumIndex};
    const imagIorCalc imagRule{rule.mediumIndex};
    const auto cols = static_cast<long long>(rule.cols);
    // Without extremes the divisor is ignored, so this branch saves a division per sample.
    if (rule.extremes == nullptr) {
#pragma omp simd
        for (long long c = 0; c < cols; ++c) {
            const float x = in[c].x * f + rule.offset;
            const float y = in[c].y * f;
            re[c] = realRule.of(x, y);
            im[c] = imagRule.of(x, y);
        }
        return;
    }
    const float d = rule.divisor;
    const float offset = rule.offset;
    // Seeding from the first sample needs at least one column, which the constructor guarantees.
    float low = realRule.of(in[0].x / d * f + offset, in[0].y / d * f);
    float high = low;
    // NaN has to be tracked apart: std::min and std::max keep low and high when r is NaN, so it
    // would pass unnoticed.
    int nan = 0;
#pragma omp simd reduction(min : low) reduction(max : high) reduction(| : nan)
    for (long long c = 0; c < cols; ++c) {
        const float x = in[c].x / d * f + offset;
        const float y = in[c].y / d * f;
        const float r = realRule.of(x, y);
        re[c] = r;
        im[c] = imagRule.of(x, y);
        low = std::min(low, r);
        high = std::max(high, r);
        nan |= static_cast<int>(r != r);
    }
    // A zero at either end is not plain because +0 and -0 compare equal but differ in bits, so the
    // one kept would depend on the order of comparison.
    rule.extremes[target] = {low, high, nan == 0 && low != 0.0f && high != 0.0f};
}

ZV_GPU_FN void ComplexIorRows::operator()(std::uint64_t row) const
{
    complexIorRow(*this, row);
}

} // namespace

ProcComplexIOR::ProcComplexIOR(const std::array<int, 3>& dims, const std::vector<float>& planeFactors, int depthShift)
    : m_depth(dims[0]), m_rows(dims[1]), m_cols(dims[2])
{
    if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "The index volumes need extents of at least 1.");
    if (planeFactors.size() != static_cast<std::size_t>(m_depth))
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "The index volumes need one factor per plane.");
    // The remainder of a negative shift is negative in C++, hence the second step: with depth 5,
    // -2 becomes -2 + 5 = 3. A negative value would turn huge in convert's unsigned cast.
    m_depthShift = ((depthShift % m_depth) + m_depth) % m_depth;
    m_factors = std::make_unique<DeviceVectorWrapper<float>>(planeFactors);
}

ProcComplexIOR::~ProcComplexIOR() = default;

void ProcComplexIOR::setPotentialOffset(float offset)
{
    m_offset = offset;
}

void ProcComplexIOR::applyImpl(float* real, const float2* potential, const double& mediumIndex,
                               float* const& imaginary) const
{
    convert(real, potential, mediumIndex, imaginary, nullptr, 1.0f);
}

std::pair<float, float> ProcComplexIOR::applyWithExtremes(float* real, const float2* potential, double mediumIndex,
                                                          float* imaginary, float divisor) const
{
    const std::size_t rows = static_cast<std::size_t>(m_depth) * static_cast<std::size_t>(m_rows);
    // Scratch kept between calls, so calls with extremes on one object must not overlap. Old
    // entries do no harm, as each one is overwritten.
    m_rowExtremes.resize(rows);
    convert(real, potential, mediumIndex, imaginary, m_rowExtremes.data(), divisor);
    // Numbers only, no zero at either end: the smallest and the largest are the same bits
    // wherever they lie, as the search would find them.
    float low = m_rowExtremes[0].low;
    float high = m_rowExtremes[0].high;
    for (const RowExtremes& row : m_rowExtremes) {
        // One row that is not plain is enough to give up the merge; real is complete by now, so
        // the search sees the final values.
        if (!row.plain)
            return zv::algochain::extremes(real, rows * static_cast<std::size_t>(m_cols));
        low = std::min(low, row.low);
        high = std::max(high, row.high);
    }
    return {low, high};
}

void ProcComplexIOR::convert(float* real, const float2* potential, double mediumIndex, float* imaginary,
                             RowExtremes* extremes, float divisor) const
{
    const ComplexIorRows rule{potential,
                              real,
                              imaginary,
                              static_cast<const float*>(m_factors->data()),
                              extremes,
                              divisor,
                              m_offset,
                              static_cast<std::uint64_t>(m_rows),
                              static_cast<std::uint64_t>(m_cols),
                              static_cast<std::uint64_t>(m_depth),
                              static_cast<std::uint64_t>(m_depthShift),
                              static_cast<float>(mediumIndex)};
    const auto rows = static_cast<std::uint64_t>(m_depth) * static_cast<std::uint64_t>(m_rows);
    zv::checkThrust(__FILE__, __LINE__, [&] {
        thrust::for_each(thrust::device, thrust::counting_iterator<std::uint64_t>(0),
                         thrust::counting_iterator<std::uint64_t>(rows), rule);
    });
}
