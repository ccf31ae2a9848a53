/*
 * Turns the position of a visibility peak into its offset projected on the carrier direction, and
 * derives an optical path difference from that.
 */
#include "algochain/procchain/OpdFromVisibilityPeak.h"

#include <cmath>

namespace zv::algochain {

OpdFromVisibilityPeak opdFromVisibilityPeak(const std::array<int, 2>& peak, const std::array<int, 2>& dims,
                                            const std::array<int, 2>& carrier, const std::array<float, 2>& pixelSize,
                                            float waveNumber)
{
    const auto [c0, c1] = carrier;
    const auto [p0, p1] = pixelSize;
    const float f0 = 1.0f / (static_cast<float>(dims[0]) * p0);
    const float f1 = 1.0f / (static_cast<float>(dims[1]) * p1);
    const float kc = std::sqrt(static_cast<float>(c0 * c0) * f0 * f0 + static_cast<float>(c1 * c1) * f1 * f1);
    // Offsets count from the centre element dims / 2: peak 70 of 128 with carrier 3 gives (70 -
    // 64) * 3 = 18.
    const int offset0 = (peak[0] - dims[0] / 2) * c0;
    const int offset1 = (peak[1] - dims[1] / 2) * c1;
    // Dividing by kc requires a carrier with at least one nonzero component.
    const float projected = (static_cast<float>(offset0) * p0 * f0 + static_cast<float>(offset1) * p1 * f1) / kc;
    const double k = waveNumber;
    // The root is real only while kc does not exceed the wave number.
    const double axial = std::sqrt(k * k - static_cast<double>(kc) * kc);
    const auto opd = static_cast<float>(projected / (static_cast<float>(axial / kc) * 3.7e-5));
    return {projected, opd};
}

} // namespace zv::algochain
