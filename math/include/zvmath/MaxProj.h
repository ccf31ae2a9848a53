#pragma once

#include <memory/Array.h>
#include <memory/ConstArray.h>

namespace zv::math {

// Maximum projection along the first axis: output (r, c) is the largest of input (k, r, c)
// over all planes k, with plane 0's value kept unless a later plane is strictly greater
// (so a NaN in plane 0 stays and a later NaN never replaces a value).
//
// Input shape (D, R, C); the output must have shape (R, C). The template argument is the
// memory tag of both arrays: this library provides the host instance (0), parallel over
// pixels with OpenMP; the GPU library provides the device instance (1).
template <int MemTag>
void computeMaxProj(const memory::ConstArray<float, 3, MemTag>& input, memory::Array<float, 2, MemTag>& output);

// Host instance. A volume of 0 planes has no maximum: every output element becomes NaN
// and the input is not read. An output whose shape is not (R, C) is refused (logged, then
// zv::RuntimeError "<C> != <output extent 1>" or "<R> != <output extent 0>").
template <>
void computeMaxProj<0>(const memory::ConstArray<float, 3, 0>& input, memory::Array<float, 2, 0>& output);

} // namespace zv::math
