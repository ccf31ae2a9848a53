#pragma once

// The host loop of the element-wise post-processing steps: each element is independent, so
// large arrays are shared out over OpenMP threads in static blocks; small ones stay on the
// calling thread, where starting the team would cost more than the work.

#include <cstddef>

namespace zv::algochain::detail {

inline constexpr std::size_t PARALLEL_FROM = std::size_t(1) << 16;

/// body(i) for every i in [0, count).
template <class Body>
void forEachElement(std::size_t count, const Body& body)
{
    const long long n = static_cast<long long>(count);
#pragma omp parallel for schedule(static) if (count >= PARALLEL_FROM)
    for (long long i = 0; i < n; ++i)
        body(static_cast<std::size_t>(i));
}

} // namespace zv::algochain::detail
