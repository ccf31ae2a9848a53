#pragma once

// The discontinuity length of an unwrapped phase map: the number of 4-neighbour pixel pairs
// (right and down neighbours, each pair once) whose difference exceeds the threshold. A
// difference equal to the threshold, or not a number, does not count. One device reduction.

#include <memory/ConstArray.h>

#include <cstdint>

namespace zv::algochain {

std::uint64_t discontinuityLength(const zv::memory::ConstArray<float, 2, 1>& values, float threshold);

} // namespace zv::algochain
