#pragma once

// The number of elements of a frame's extents; a negative extent counts as empty.

#include <array>
#include <cstddef>

namespace zv::algochain::detail {

template <std::size_t N>
std::size_t elementCount(const std::array<int, N>& dims)
{
    std::size_t n = 1;
    for (int extent : dims)
        n *= extent > 0 ? static_cast<std::size_t>(extent) : 0;
    return n;
}

} // namespace zv::algochain::detail
