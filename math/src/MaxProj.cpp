#include <zvmath/MaxProj.h>

#include "LogAndThrow.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zv::math {

namespace {

// Pixels per block: the running maxima of a block (16 KiB) stay in the core's cache while
// every plane streams through once.
constexpr std::int64_t BLOCK = 4096;

} // namespace

template <>
void computeMaxProj<0>(const memory::ConstArray<float, 3, 0>& input, memory::Array<float, 2, 0>& output)
{
    const auto& shape = input.shape();
    const std::size_t depth = shape[0];
    const auto n = static_cast<std::int64_t>(shape[1] * shape[2]);
    if (n <= 0) {
        return;
    }
    // Writing into an output of another shape would run past its buffer.
    const auto& outShape = output.shape();
    if (shape[2] != outShape[1]) {
        logAndThrow<RuntimeError>(ZV_HERE, fmt::format("{} != {}", shape[2], outShape[1]));
    }
    if (shape[1] != outShape[0]) {
        logAndThrow<RuntimeError>(ZV_HERE, fmt::format("{} != {}", shape[1], outShape[0]));
    }
    float* out = output.data();
    if (depth == 0) {
        std::fill_n(out, n, std::numeric_limits<float>::quiet_NaN());
        return;
    }
    const float* in = input.data();
    const std::int64_t blocks = (n + BLOCK - 1) / BLOCK;

#pragma omp parallel for schedule(static)
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::int64_t begin = b * BLOCK;
        const std::int64_t end = std::min(begin + BLOCK, n);
        float* o = out + begin;
        const std::int64_t len = end - begin;
        std::copy_n(in + begin, len, o);
        for (std::size_t k = 1; k < depth; ++k) {
            const float* plane = in + k * static_cast<std::size_t>(n) + begin;
#pragma omp simd
            for (std::int64_t i = 0; i < len; ++i) {
                // Strictly greater only: equal values and NaN keep the earlier value.
                o[i] = plane[i] > o[i] ? plane[i] : o[i];
            }
        }
    }
}

} // namespace zv::math
