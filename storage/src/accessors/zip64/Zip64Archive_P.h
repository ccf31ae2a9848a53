#pragma once

// What the sources of Zip64Archive share besides the record codec.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace zv::storage::zip64::detail {

/// zlib counts in 32-bit units.
inline constexpr std::size_t ZLIB_CHUNK = 1u << 30;

inline char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
    return lower;
}

} // namespace zv::storage::zip64::detail
