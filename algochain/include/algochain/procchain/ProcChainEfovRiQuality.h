#pragma once

// Two quality figures of one refractive-index plane of d0 x d1 values: the noise, the spread of
// what a Gaussian smoothing of widths sigma (pixels) removes, and the range, maximum minus
// minimum of the smoothed plane. The smoothing kernel covers int(8 sigma + 1) pixels per axis
// and is applied as a circular convolution. One call at a time.

#include <algochain/proc/filter/GaussianKernel.h>
#include <algochain/proc/fourier_transform/ProcConvolve.h>
#include <algochain/proc/math_basics/ElementwiseSteps.h>
#include <algochain/proc/utils/ProcCopy.h>
#include <algochain/procchain/ProcChainCuda.h>

#include <framestore/FrameKinds.h>

#include <array>
#include <cstddef>
#include <utility>

namespace zv::algochain {

class ProcChainEfovRiQuality : public ProcChainCuda<std::pair<float, float>, void, framedata::RIPlane>
{
public:
    /// An empty plane shape, or a kernel larger than the plane, is logged and thrown as
    /// zv::LogicError.
    ProcChainEfovRiQuality(std::size_t d0, std::size_t d1, std::array<float, 2> sigma);
    ~ProcChainEfovRiQuality() override;

    /// The spread of the n values, as the chain measures its noise: a running mean and variance
    /// in single precision, the variance with n - 1 in the denominator; 0 for fewer than two.
    static float spread(const float* values, std::size_t n);

private:
    Body cudaConfigure() override;
    std::pair<float, float> rate(const framedata::RIPlane& plane);

    std::size_t m_d0;
    std::size_t m_d1;
    std::array<float, 2> m_sigma;
    std::array<std::size_t, 2> m_kernelDims{};
    float* m_plane = nullptr;
    float* m_blurred = nullptr;
    float* m_difference = nullptr;
    float* m_kernel = nullptr;
    zv::proc::GaussianKernel<2> m_gaussian;
    ProcCopy<float> m_copy;
    ProcConvolve<2> m_convolve;
    zv::proc::Subtract<float> m_subtract;
};

} // namespace zv::algochain
