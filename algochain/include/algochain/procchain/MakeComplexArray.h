#pragma once

// Assembly of a complex array from its real and imaginary parts, on the device: output[t] =
// (real[t], imaginary[t]). Views of different dims throw std::runtime_error "Incompatible
// dimensions (sizes <real> vs <imaginary> vs <output>)" with the element counts; nothing is
// logged.

#include <cuda/VectorTypes.h>
#include <memory/Array.h>
#include <memory/ConstArray.h>

namespace zv::algochain {

void makeComplexArray(const zv::memory::ConstArray<float, 2, 1>& real,
                      const zv::memory::ConstArray<float, 2, 1>& imaginary, zv::memory::Array<float2, 2, 1>& output);
void makeComplexArray(const zv::memory::ConstArray<float, 1, 1>& real,
                      const zv::memory::ConstArray<float, 1, 1>& imaginary, zv::memory::Array<float2, 1, 1>& output);

} // namespace zv::algochain
