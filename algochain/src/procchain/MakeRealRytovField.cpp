#include "algochain/procchain/MakeRealRytovField.h"

#include "algochain/proc/math_basics/FastMath.h"

#include <cuda/GpuDefs.h>
#include <foundation/CpuClones.h>

#include <thrust/execution_policy.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/for_each.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

namespace fm = zv::algochain::fastmath;

/// log(input / g) per sample, g the fitted Gaussian (kept at 1e-6 and above): the Gaussian's
/// quadratic form in double, its exponential and the logarithm in single precision.
struct RytovRealPart
{
    const float* input;
    float* output;
    std::uint64_t cols;
    float amplitude;
    double rowCentre;
    double colCentre;
    double rowWeight;   // 1 / width^2
    double colWeight;   // 1 / width^2
    double crossWeight; // 2 correlation / (row width col width)
    double scale;       // -1 / (2 (1 - correlation^2))

    ZV_GPU_FN void operator()(std::uint64_t row) const;
};

// Built for AVX2 as well, taken when the processor has it; both give the same bits.
ZV_CLONES_AVX2 void rytovRealRow(const RytovRealPart& rule, std::uint64_t row)
{
    const int cols = static_cast<int>(rule.cols);
    const float* in = rule.input + row * rule.cols;
    float* out = rule.output + row * rule.cols;
    const double dr = static_cast<double>(row) - rule.rowCentre;
    const double rowTerm = dr * dr * rule.rowWeight;
    const double crossTerm = rule.crossWeight * dr;
    const double colCentre = rule.colCentre;
    const double colWeight = rule.colWeight;
    const double scale = rule.scale;
    const float amplitude = rule.amplitude;
    // Sample c reads only in[c], so writing in place is safe.
#pragma omp simd
    for (int c = 0; c < cols; ++c) {
        const double dc = static_cast<double>(c) - colCentre;
        const double q = rowTerm + dc * dc * colWeight - crossTerm * dc;
        const float g = amplitude * fm::exp(static_cast<float>(scale * q));
        const float divisor = g > 1e-6f ? g : 1e-6f;
        out[c] = fm::log(in[c] / divisor);
    }
}

ZV_GPU_FN void RytovRealPart::operator()(std::uint64_t row) const
{
    rytovRealRow(*this, row);
}

} // namespace

namespace zv::algochain {

void makeRealRytovField(const zv::memory::ConstArray<float, 2, 1>& input, const std::array<double, 6>& gaussian,
                        zv::memory::Array<float, 2, 1>& output)
{
    if (input.dims() != output.dims())
        throw std::runtime_error("Incompatible dimensions (sizes " + std::to_string(input.count()) + " vs "
                                 + std::to_string(output.count()) + ")");
    const std::uint64_t n = input.count();
    if (n == 0)
        return;
    const auto [amplitude, rowCentre, colCentre, rowWidth, colWidth, correlation] = gaussian;
    const RytovRealPart rule{input.data(),
                             output.data(),
                             input.dims()[1],
                             static_cast<float>(amplitude),
                             rowCentre,
                             colCentre,
                             1.0 / (rowWidth * rowWidth),
                             1.0 / (colWidth * colWidth),
                             2.0 * correlation / (rowWidth * colWidth),
                             -0.5 / (1.0 - correlation * correlation)};
    thrust::for_each(thrust::device, thrust::counting_iterator<std::uint64_t>(0),
                     thrust::counting_iterator<std::uint64_t>(n / rule.cols), rule);
}

} // namespace zv::algochain
