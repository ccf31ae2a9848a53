#pragma once

// Lexicographic comparison of the stain records' fields in which doubles are only partially
// ordered: an unordered pair (a NaN) ends the comparison with "not less".

#include <compare>
#include <initializer_list>

namespace zv::algochain::detail {

/// The three-way result of a and b, unordered for a NaN.
template <class T>
std::partial_ordering order(const T& a, const T& b)
{
    return a <=> b;
}

/// The first result that is not equivalent decides; true only for "less".
inline bool lexicographicLess(std::initializer_list<std::partial_ordering> keys)
{
    for (std::partial_ordering key : keys)
        if (key != std::partial_ordering::equivalent)
            return key == std::partial_ordering::less;
    return false;
}

} // namespace zv::algochain::detail
