#pragma once

// The one rule by which a frame's stored time (seconds) becomes the whole milliseconds that name
// the frame across the window, its time line and its time panel.

#include <cstdint>

namespace zv::sarnikui {

/// Seconds times 1000, rounded to the nearest integer, halves away from zero (1.25 gives 1250,
/// 0.0015 gives 2).
std::int64_t toMilliseconds(double seconds);

} // namespace zv::sarnikui
