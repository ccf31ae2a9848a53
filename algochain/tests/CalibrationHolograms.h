#pragma once

// Camera holograms of the calibration tests: 8-bit fringes of a known carrier under a Gaussian
// visibility envelope centred where the test says, and off-axis holograms of a known object
// phase, uploaded through the chain the device layer uses.

#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <vector>

namespace zv::test {

/// n x n bytes: 100 + 80 V cos(2 pi (k0 r + k1 c) / n), V a Gaussian of width sigma pixels
/// centred on (r0, c0), its distance measured across the periodic edges, so that the envelope is
/// symmetric about its centre for the circular filters of the chains.
inline std::vector<unsigned char> envelopeHologram(int n, int k0, int k1, int r0, int c0, double sigma = 10.0)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n) * n);
    const auto wrapped = [n](int d) {
        d = ((d % n) + n) % n;
        return d > n / 2 ? d - n : d;
    };
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const double dr = wrapped(r - r0);
            const double dc = wrapped(c - c0);
            const double v = std::exp(-(dr * dr + dc * dc) / (2 * sigma * sigma));
            const double carrier = std::cos(2.0 * std::numbers::pi * (double(k0) * r + double(k1) * c) / n);
            bytes[static_cast<std::size_t>(r) * n + c] =
                static_cast<unsigned char>(100.0 + std::round(80.0 * v * carrier));
        }
    }
    return bytes;
}

/// n x n bytes of 100 |R + O|^2 with R = exp(-i 2 pi (k0 r + k1 c) / n) and O = 0.5 exp(i phase(r, c)).
inline std::vector<unsigned char> objectHologram(int n, int k0, int k1, const std::function<double(int, int)>& phase)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n) * n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const double carrier = -2.0 * std::numbers::pi * (double(k0) * r + double(k1) * c) / n;
            const double p = phase(r, c);
            const double re = std::cos(carrier) + 0.5 * std::cos(p);
            const double im = std::sin(carrier) + 0.5 * std::sin(p);
            bytes[static_cast<std::size_t>(r) * n + c] =
                static_cast<unsigned char>(std::round(100.0 * (re * re + im * im)));
        }
    }
    return bytes;
}

/// x wrapped into (-pi, pi].
inline double wrapPhase(double x)
{
    return x - 2.0 * std::numbers::pi * std::ceil((x - std::numbers::pi) / (2.0 * std::numbers::pi));
}

} // namespace zv::test
