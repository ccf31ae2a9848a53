#pragma once

namespace zv::algochain::parameters {

/// Settings of the edge-preserving Perona-Malik filter.
struct PeronaMalik
{
    int iterations = 0;
    float kThreshold = 0;
    float sigma = 0;
};

} // namespace zv::algochain::parameters
