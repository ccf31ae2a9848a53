#pragma once

// The real part of a Rytov field: the logarithm of an amplitude over its fitted 2-D Gaussian,
// ln(input / max(G, 1e-6)) in single precision, with G of the parameters (amplitude, row
// centre, column centre, row width, column width, correlation) as ProcFit2DGaussian gives them.
// Input and output may be the same array; views of different dims throw std::runtime_error
// "Incompatible dimensions (sizes <input> vs <output>)".

#include <memory/Array.h>
#include <memory/ConstArray.h>

#include <array>

namespace zv::algochain {

void makeRealRytovField(const zv::memory::ConstArray<float, 2, 1>& input, const std::array<double, 6>& gaussian,
                        zv::memory::Array<float, 2, 1>& output);

} // namespace zv::algochain
