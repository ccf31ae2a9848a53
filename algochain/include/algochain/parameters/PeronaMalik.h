#pragma once

namespace zv::algochain::parameters {

/// Settings of the edge-preserving Perona-Malik filter (ProcPeronaMalikFilter): the number of
/// steps, the threshold K (the filter's conductance parameter is K squared) and the sigma of the
/// Gaussian that smooths the guide image. The processing back-end stores them under the keys
/// "iterations", "kThreshold" and "sigma".
struct PeronaMalik
{
    int iterations = 0;
    float kThreshold = 0;
    float sigma = 0;
};

} // namespace zv::algochain::parameters
