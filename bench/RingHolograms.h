#pragma once

// The benchmarks' synthetic holograms of the reconstruction road: a ring of illuminations around
// the carrier (150, 150) and a phase bump of the object, on 1024 x 1024 pixels.

#include <cmath>
#include <cstddef>
#include <numbers>

namespace zv::bench {

inline constexpr int RING_HOLOGRAM_SIZE = 1024;

/// Writes hologram h of a ring of holograms illuminations into pixels (RING_HOLOGRAM_SIZE² bytes,
/// row after row).
inline void ringHologram(unsigned char* pixels, int h, int holograms)
{
    constexpr int size = RING_HOLOGRAM_SIZE;
    const double angle = 2.0 * std::numbers::pi * h / holograms;
    const int k0 = static_cast<int>(std::lround(150 + 20 * std::cos(angle)));
    const int k1 = static_cast<int>(std::lround(150 + 20 * std::sin(angle)));
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
            const double carrier = -2.0 * std::numbers::pi * (double(k0) * r + double(k1) * c) / size;
            const double phase = 2.0 * std::exp(-((r - 500.0) * (r - 500.0) + (c - 540.0) * (c - 540.0)) / 40000.0);
            const double re = std::cos(carrier) + 0.5 * std::cos(phase);
            const double im = std::sin(carrier) + 0.5 * std::sin(phase);
            pixels[std::size_t(r) * size + c] = static_cast<unsigned char>(std::lround(100.0 * (re * re + im * im)));
        }
}

} // namespace zv::bench
