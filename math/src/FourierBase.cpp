/*
 * Samples cosines and sines over one period of n points and sums them into a Fourier series. Both
 * bases go through sampled, which differs only in the function it is given, and the evaluation
 * adds up whole bases one order at a time. Angles and sums are in float; the double coefficients
 * are narrowed before use.
 */
#include <zvmath/FourierBase.h>

#include <cmath>
#include <stdexcept>

namespace zv::math {

namespace {

constexpr float TWO_PI = 6.2831855f;

float angularStep(std::uint64_t k, std::uint64_t n)
{
    // For k = 1 and n = 4 the step is about 1.5708, giving cosine samples near 1, 0, -1, 0.
    return (static_cast<float>(k) * TWO_PI) / static_cast<float>(n);
}

template <typename F>
std::vector<float> sampled(std::uint64_t k, std::uint64_t n, F f)
{
    std::vector<float> samples(n);
    if (n == 0) {
        return samples;
    }
    const float step = angularStep(k, n);
    for (std::uint64_t i = 0; i < n; ++i) {
        samples[i] = f(static_cast<float>(i) * step);
    }
    return samples;
}

} // namespace

std::vector<float> fourierBase1DCos(std::uint64_t k, std::uint64_t n)
{
    return sampled(k, n, [](float a) { return std::cos(a); });
}

std::vector<float> fourierBase1DSin(std::uint64_t k, std::uint64_t n)
{
    return sampled(k, n, [](float a) { return std::sin(a); });
}

std::vector<float> fourierBaseEvaluation1D(const std::vector<double>& cosCoefficients,
                                           const std::vector<double>& sinCoefficients, std::uint64_t n)
{
    std::vector<float> result(n, 0.0f);
    // Emptiness is tested first because size() - 1 would wrap around on an empty vector.
    if (cosCoefficients.empty() || sinCoefficients.size() != cosCoefficients.size() - 1) {
        throw std::runtime_error("Different numbers of cos and sin coefficients");
    }
    for (std::size_t j = 0; j < cosCoefficients.size(); ++j) {
        const auto cosBase = fourierBase1DCos(j, n);
        const auto c = static_cast<float>(cosCoefficients[j]);
        for (std::uint64_t i = 0; i < n; ++i) {
            result[i] += c * cosBase[i];
        }
        if (j >= 1) {
            const auto sinBase = fourierBase1DSin(j, n);
            // Order 0 has no sine, so the sine list is shifted by one. With cosines {1, 2}, sine
            // {3} and n = 4 the result is about 3, 4, -1, -2.
            const auto s = static_cast<float>(sinCoefficients[j - 1]);
            for (std::uint64_t i = 0; i < n; ++i) {
                result[i] += s * sinBase[i];
            }
        }
    }
    return result;
}

} // namespace zv::math
