#pragma once

// The optical-path correction of the calibration chains: how far, in optical-path steps, the
// maximum of a hologram's interference visibility lies from the image centre along the carrier
// wave. With extents (d0, d1), pixel sizes (p0, p1) in metres, f = 1 / (d p), the carrier
// frequency kc = |(c0 f0, c1 f1)| and the peak at (r, c):
//   projected = ((r - d0 / 2) c0 p0 f0 + (c - d1 / 2) c1 p1 f1) / kc   (metres, integer halves)
//   opd       = projected / ((sqrt(k^2 - kc^2) / kc) * 3.7e-5)
// in single precision except the square root. A carrier of (0, 0) or a wave number k below kc
// gives non-finite values; nothing is reported.

#include <array>

namespace zv::algochain {

struct OpdFromVisibilityPeak
{
    float projected; ///< offset of the peak from the centre along the carrier, in metres
    float opd;       ///< the same in optical-path steps
};

/// peak and dims as (row, column); carrier in signed frequency steps; pixelSize in metres;
/// waveNumber per metre.
OpdFromVisibilityPeak opdFromVisibilityPeak(const std::array<int, 2>& peak, const std::array<int, 2>& dims,
                                            const std::array<int, 2>& carrier, const std::array<float, 2>& pixelSize,
                                            float waveNumber);

} // namespace zv::algochain
