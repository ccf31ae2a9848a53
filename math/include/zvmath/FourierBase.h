#pragma once

#include <cstdint>
#include <vector>

namespace zv::math {

// n single-precision samples of cos(i * k * 2π / n), i = 0 .. n - 1.
std::vector<float> fourierBase1DCos(std::uint64_t k, std::uint64_t n);
// n single-precision samples of sin(i * k * 2π / n), i = 0 .. n - 1.
std::vector<float> fourierBase1DSin(std::uint64_t k, std::uint64_t n);
// n samples of the series sum_j cos[j] cos_j + sum_{j>=1} sin[j-1] sin_j, in float.
// Needs one cosine coefficient more than sine coefficients, else std::runtime_error
// "Different numbers of cos and sin coefficients".
std::vector<float> fourierBaseEvaluation1D(const std::vector<double>& cosCoefficients,
                                           const std::vector<double>& sinCoefficients, std::uint64_t n);

} // namespace zv::math
