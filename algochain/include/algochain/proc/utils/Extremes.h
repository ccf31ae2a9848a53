#pragma once

// The smallest and largest of count host values, as std::minmax_element(values, values + count)
// finds them (the first smallest, the last largest), bit for bit and for every input: NaN,
// whose comparisons are all false, steers that search by where it lies, and the parts of the
// array taken side by side on the host's threads are joined so that it steers this one alike.
// An empty array gives (0, 0).

#include <cstddef>
#include <utility>

namespace zv::algochain {

std::pair<float, float> extremes(const float* values, std::size_t count);

} // namespace zv::algochain
