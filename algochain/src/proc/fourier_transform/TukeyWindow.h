#pragma once

// Tukey windows of the Fourier transform step, computed on the host: 1 in the middle, falling
// as a raised cosine to 0 over the fraction alpha of the samples at each end.

#include <vector>

namespace zv::algochain {

std::vector<float> tukeyWindow1D(int n, double alpha);
/// Extents outer first; w[i * b + j] = wB[j] * wA[i].
std::vector<float> tukeyWindow2D(int a, int b, double alphaA, double alphaB);
/// w[(i * b + j) * c + k] = wB[j] * wA[i] * wC[k].
std::vector<float> tukeyWindow3D(int a, int b, int c, double alphaA, double alphaB, double alphaC);

} // namespace zv::algochain
