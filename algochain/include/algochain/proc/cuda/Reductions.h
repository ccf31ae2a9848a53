#pragma once

// Reductions of a float array in host or device memory to one host value. The device side
// sums in a tree, not in index order, so host and device sums of the same data may differ in
// the last bits. A device failure leaves as Thrust's system_error; nothing is logged.

#include <memory/Tag.h>

#include <cstddef>

namespace zv::proc::cuda {

/// result = the sum of the n elements; 0 for n = 0.
template <class T>
void Sum(T& result, const T* data, std::size_t n, zv::memory::Tag tag);

/// result = the index of the largest element, the first of equal maxima (compared with <);
/// 0 for n = 0.
template <class T>
void Max(std::size_t& result, const T* data, std::size_t n, zv::memory::Tag tag);

} // namespace zv::proc::cuda
