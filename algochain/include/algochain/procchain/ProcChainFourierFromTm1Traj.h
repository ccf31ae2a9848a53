#pragma once

// Condenses two-component corrections measured at the M successive points of a periodic
// trajectory into a smooth description: a weighted Fourier series of the chain's order n is fitted
// to each component over the period M. A call takes the corrections (first, second) and one
// weight per sample and returns four vectors: the constant and cosine coefficients of harmonics
// 1 .. n of the first components (n + 1 values) and of the second (n + 1), then the sine
// coefficients of harmonics 1 .. n of the first (n) and of the second (n). One call at a time.

#include <algochain/proc/polynomial_fit/ProcPolyFitFourier.h>
#include <algochain/procchain/ProcChain.h>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace zv::algochain {

class ProcChainFourierFromTm1Traj
    : public ProcChain<std::array<std::vector<double>, 4>, std::vector<std::pair<float, float>>, std::vector<float>>
{
public:
    explicit ProcChainFourierFromTm1Traj(std::size_t order = 6);
    ~ProcChainFourierFromTm1Traj() override;

protected:
    Body configure() override;

private:
    std::size_t m_order;
};

} // namespace zv::algochain
