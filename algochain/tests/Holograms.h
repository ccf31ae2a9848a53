#pragma once

// Synthetic off-axis holograms of the tests: a plane reference wave with a known carrier and an
// object wave of known phase, recorded as an intensity and transformed to its spectrum.

#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/fourier_transform/ProcFFT.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace zv::test {

/// The object phase of the tests: a smooth bump of 2.5 rad peak over a tilt, in radians, at
/// (r, c) of an n x n hologram.
inline float objectPhase(float r, float c, int n)
{
    const float x = (r - n * 0.45f) / (n * 0.15f);
    const float y = (c - n * 0.55f) / (n * 0.2f);
    return 2.5f * std::exp(-(x * x + y * y)) + 0.8f * r / static_cast<float>(n);
}

/// The unshifted spectrum (device) of |R + O|^2 with R = exp(-i 2 pi (k0 r + k1 c) / n) and
/// O = 0.5 exp(i phase): the object term sits at the signed frequency (k0, k1).
inline std::unique_ptr<DeviceVectorWrapper<float2>> hologramSpectrum(int n, int k0, int k1)
{
    std::vector<float2> hologram(static_cast<std::size_t>(n) * n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            const double carrier = -2.0 * std::numbers::pi * (double(k0) * r + double(k1) * c) / n;
            const double phase = objectPhase(static_cast<float>(r), static_cast<float>(c), n);
            const double re = std::cos(carrier) + 0.5 * std::cos(phase);
            const double im = std::sin(carrier) + 0.5 * std::sin(phase);
            hologram[static_cast<std::size_t>(r) * n + c] = make_float2(static_cast<float>(re * re + im * im), 0.0f);
        }
    }
    auto spectrum = std::make_unique<DeviceVectorWrapper<float2>>(hologram);
    const ProcFFT fft(std::vector<int>{n, n}, ProcFFT::Forward, {0.0, 0.0});
    fft.apply(spectrum->data(), spectrum->data(), 1.0f);
    return spectrum;
}

} // namespace zv::test
