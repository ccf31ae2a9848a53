#pragma once

// The pixel and time conversions of the time line's strips: the drawable band of a strip w pixels
// wide runs from pixel 16 to pixel w - 16.

#include <algorithm>
#include <cstdint>

namespace zv::sarnikui::timeline {

inline constexpr int MARGIN = 16;

/// The band's width in pixels; at least 1, so that a strip squeezed to its margins (or not laid
/// out yet) divides by no zero.
inline int bandWidth(int width)
{
    return std::max(1, width - 2 * MARGIN);
}

/// The x position of time t.
inline double timeToX(std::int64_t t, std::int64_t scrollMs, std::int64_t spanMs, int width)
{
    return static_cast<double>(t - scrollMs) / static_cast<double>(std::max<std::int64_t>(1, spanMs)) * bandWidth(width)
           + MARGIN;
}

/// The time under pixel x, truncated toward zero.
inline std::int64_t xToTime(double x, std::int64_t scrollMs, std::int64_t spanMs, int width)
{
    return static_cast<std::int64_t>(static_cast<double>(spanMs) * ((x - MARGIN) / bandWidth(width))
                                     + static_cast<double>(scrollMs));
}

} // namespace zv::sarnikui::timeline
