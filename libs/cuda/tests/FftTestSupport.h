#pragma once

// Inputs, reference transforms and plans shared by the FFT tests.

#include <cuda/Fft.h>

#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace zv::test {

using Extents = std::vector<int>;

inline std::vector<cuComplex> randomSamples(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<cuComplex> v(n);
    for (auto& c : v)
        c = make_cuComplex(dist(gen), dist(gen));
    return v;
}

inline std::size_t product(const Extents& e)
{
    std::size_t n = 1;
    for (int x : e)
        n *= static_cast<std::size_t>(x);
    return n;
}

// Separable textbook DFT in double precision, outermost extent first, unnormalised.
inline std::vector<std::complex<double>> naiveDft(const std::vector<cuComplex>& in, const Extents& extents, int sign)
{
    std::vector<std::complex<double>> data(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        data[i] = {in[i].x, in[i].y};
    const std::size_t total = in.size();
    std::size_t inner = total;
    for (int n : extents) {
        inner /= static_cast<std::size_t>(n);
        const std::size_t outer = total / (inner * n);
        std::vector<std::complex<double>> line(n);
        for (std::size_t o = 0; o < outer; ++o)
            for (std::size_t i = 0; i < inner; ++i) {
                const std::size_t base = o * n * inner + i;
                for (int k = 0; k < n; ++k) {
                    std::complex<double> s = 0;
                    for (int j = 0; j < n; ++j)
                        s += data[base + j * inner]
                             * std::polar(1.0, sign * 2.0 * std::numbers::pi * double(j) * double(k) / n);
                    line[k] = s;
                }
                for (int k = 0; k < n; ++k)
                    data[base + k * inner] = line[k];
            }
    }
    return data;
}

inline cufftResult makePlan(cufftHandle& plan, const Extents& e)
{
    switch (e.size()) {
    case 1:
        return cufftPlan1d(&plan, e[0], CUFFT_C2C, 1);
    case 2:
        return cufftPlan2d(&plan, e[0], e[1], CUFFT_C2C);
    default:
        return cufftPlan3d(&plan, e[0], e[1], e[2], CUFFT_C2C);
    }
}

} // namespace zv::test
