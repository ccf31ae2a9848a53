/*
 * Builds a tapered weight for each sample along one axis and multiplies such axes together for two
 * and three dimensions. The one-axis function starts from a vector of ones and overwrites just its
 * two ends; the others call it once per axis, then fill one contiguous block, last axis fastest,
 * in parallel over the outermost index.
 */
#include "TukeyWindow.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace zv::algochain {

std::vector<float> tukeyWindow1D(int n, double alpha)
{
    std::vector<float> w(static_cast<std::size_t>(n), 1.0f);
    if (alpha == 0)
        return w;
    const int a = static_cast<int>(std::floor(n * alpha));
    // The + 1 skips sample (1 - alpha) * n, where the cosine would give 1 anyway. With n = 8 and
    // alpha = 0.25, a is 2 and r is 7: w[0] = 0, w[1] = 0.5, w[2] to w[6] stay 1 and w[7] = 0.5.
    const int r = static_cast<int>(std::floor((1 - alpha) * n)) + 1;
    const float alphaF = static_cast<float>(alpha);
    for (int i = 0; i < n; ++i) {
        const float b = static_cast<float>(i) / static_cast<float>(n);
        // The argument is formed in float, the cosine taken in double, the rest in float.
        if (i < a) {
            const float arg = (b / alphaF) - 1;
            w[i] = 0.5f * (static_cast<float>(std::cos(static_cast<double>(arg) * std::numbers::pi)) + 1);
        } else if (i >= r) {
            const float arg = ((b - 1) / alphaF) + 1;
            w[i] = 0.5f * (static_cast<float>(std::cos(static_cast<double>(arg) * std::numbers::pi)) + 1);
        }
    }
    return w;
}

std::vector<float> tukeyWindow2D(int a, int b, double alphaA, double alphaB)
{
    const std::vector<float> wA = tukeyWindow1D(a, alphaA);
    const std::vector<float> wB = tukeyWindow1D(b, alphaB);
    std::vector<float> w(static_cast<std::size_t>(a) * static_cast<std::size_t>(b));
#pragma omp parallel for schedule(static)
    for (int i = 0; i < a; ++i) {
        // Each iteration writes its own row, so the threads need no lock; i is widened first so
        // that the offset is formed in std::size_t, not in int.
        float* row = w.data() + static_cast<std::size_t>(i) * b;
        for (int j = 0; j < b; ++j)
            row[j] = wB[j] * wA[i];
    }
    return w;
}

std::vector<float> tukeyWindow3D(int a, int b, int c, double alphaA, double alphaB, double alphaC)
{
    const std::vector<float> wA = tukeyWindow1D(a, alphaA);
    const std::vector<float> wB = tukeyWindow1D(b, alphaB);
    const std::vector<float> wC = tukeyWindow1D(c, alphaC);
    std::vector<float> w(static_cast<std::size_t>(a) * static_cast<std::size_t>(b) * static_cast<std::size_t>(c));
#pragma omp parallel for schedule(static)
    for (int i = 0; i < a; ++i) {
        for (int j = 0; j < b; ++j) {
            float* line = w.data() + (static_cast<std::size_t>(i) * b + j) * c;
            const float outer = wB[j] * wA[i];
            for (int k = 0; k < c; ++k)
                line[k] = outer * wC[k];
        }
    }
    return w;
}

} // namespace zv::algochain
