#include "algochain/procchain/MakeRealRytovField.h"

#include <cuda/GpuDefs.h>

#include <thrust/execution_policy.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

struct RytovRealPart
{
    const float* input;
    std::uint64_t cols;
    double amplitude;
    double rowCentre;
    double colCentre;
    double rowWidth;
    double colWidth;
    double correlation;

    ZV_GPU_FN float operator()(std::uint64_t t) const
    {
        const double dr = static_cast<double>(t / cols) - rowCentre;
        const double dc = static_cast<double>(t % cols) - colCentre;
        const double q = dr * dr / (rowWidth * rowWidth) + dc * dc / (colWidth * colWidth)
                         - 2.0 * correlation * dr * dc / (rowWidth * colWidth);
        const double g = amplitude * std::exp(-0.5 / (1.0 - correlation * correlation) * q);
        const float divisor = std::fmax(static_cast<float>(g), 1e-6f);
        return std::log(input[t] / divisor);
    }
};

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
    const RytovRealPart rule{input.data(), input.dims()[1], gaussian[0], gaussian[1],
                             gaussian[2],  gaussian[3],     gaussian[4], gaussian[5]};
    // Element t reads only input[t], so writing in place is safe.
    thrust::transform(thrust::device, thrust::counting_iterator<std::uint64_t>(0),
                      thrust::counting_iterator<std::uint64_t>(n), output.data(), rule);
}

} // namespace zv::algochain
