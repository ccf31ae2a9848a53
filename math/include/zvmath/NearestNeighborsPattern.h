#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zv {

// Serpentine visiting order of grid positions (element 0 the column, element 1 the row):
// column by column in ascending order, each column walked from the end nearer to the
// last position visited (ties and the first column go upwards). Returns indices into
// `positions`, each once.
std::vector<std::uint64_t> nearestNeighborsPattern(const std::vector<std::array<int, 2>>& positions);

} // namespace zv
