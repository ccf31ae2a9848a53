/*
 * Declares a constant table of 256 rows, three doubles each.
 */
#pragma once

#include <array>

namespace zv::detail {

extern const std::array<std::array<double, 3>, 256> MAGMA_COLORS;

} // namespace zv::detail
