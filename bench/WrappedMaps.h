#pragma once

// The benchmarks' wrapped phase maps: a phase bump of 12 rad that moves a column per map, a tilt
// and Gaussian noise of 0.2 rad, wrapped into [-pi, pi), as the unwrapping meets them.

#include <algochain/proc/demodulation/ProcUnwrapMulti.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace zv::bench {

inline std::vector<std::vector<float>> wrappedMaps(int maps, int side)
{
    std::vector<std::vector<float>> result(maps, std::vector<float>(std::size_t(side) * side));
    std::mt19937 gen(9);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    for (int m = 0; m < maps; ++m)
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c)
                result[m][std::size_t(r) * side + c] = ProcUnwrapMulti::wrap(
                    12.0f * std::exp(-((r - 250.0f) * (r - 250.0f) + (c - 260.0f - m) * (c - 260.0f - m)) / 9000.0f)
                    + 0.05f * c + noise(gen));
    return result;
}

} // namespace zv::bench
