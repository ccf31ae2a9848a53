#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>

namespace zv::memory::detail {

// Element count of a shape; every view and owning array is built through here so that
// the "empty" rule and the overflow guard hold everywhere.
template <std::size_t N>
std::size_t checkedCount(const std::array<std::size_t, N>& shape, std::size_t elementSize)
{
    std::size_t count = 1;
    for (std::size_t extent : shape) {
        if (__builtin_mul_overflow(count, extent, &count)) {
            throw std::length_error("Array shape too large");
        }
    }
    if (count == 0) {
        throw std::logic_error("Empty arrays are not supported");
    }
    // A byte size beyond size_t could not be addressed, let alone allocated.
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, elementSize, &bytes)) {
        throw std::length_error("Array shape too large");
    }
    return count;
}

template <std::size_t N>
std::size_t checkedCount(const std::array<std::size_t, N>& shape, std::size_t elementSize, const void* data)
{
    if (data == nullptr) {
        throw std::logic_error("Empty arrays are not supported");
    }
    return checkedCount(shape, elementSize);
}

} // namespace zv::memory::detail
