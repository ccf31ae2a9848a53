#pragma once

// The size check of the calls that hand the library only a data pointer: the chains read as
// many values as their construction dimensions, so an argument of any other size is refused
// before anything is copied.

#include <pymodule/Pybind.h>

#include <array>
#include <cstddef>
#include <string>

namespace zv::python::algochain {

/// Extents in the order of the message: width, height[, depth].
template <std::size_t N>
std::string extentsText(const std::array<long long, N>& extents)
{
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0)
            text += 'x';
        text += std::to_string(extents[i]);
    }
    return text;
}

/// ValueError "expected <W>x<H>[x<D>], got <w>x<h>[x<d>]" unless the two are equal.
template <std::size_t N>
void requireExtents(const std::array<long long, N>& expected, const std::array<long long, N>& got)
{
    if (expected != got)
        throw pybind11::value_error("expected " + extentsText(expected) + ", got " + extentsText(got));
}

} // namespace zv::python::algochain
