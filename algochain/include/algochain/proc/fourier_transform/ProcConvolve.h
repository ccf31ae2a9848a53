#pragma once

// Circular convolution of a 1-, 2- or 3-D float array with a smaller float kernel through the
// Fourier domain: image and kernel become complex arrays of the image's shape (the kernel
// zero-padded, its middle element floor(k / 2) of every axis on index 0, for odd and even
// extents alike, so that the result is not displaced), are transformed, multiplied, scaled by
// 1 / M and transformed back; the real part is the result (on the device, with an even last
// extent, the image's floats are transformed as complex numbers of half that extent, real and
// imaginary parts taken in turn, which gives the same result for half the work and no complex
// copy of the image). The tag chooses the side per call:
// host memory runs KISS FFT on the calling thread, any other value cuFFT on the current device.
// Each side keeps its own plan, made at its first call and rebuilt when the image extents
// change; the device side keeps with it its complex arrays (the kernel's spectrum, and the
// image's where it needs one), released with the plan, and the kernel's transform: a call whose kernel has
// the extents and values of the previous call's (wherever it lies) transforms the image alone.
//
// apply(out, in, kernel, imageDims, kernelDims, tag): out and in hold M = product of imageDims
// floats and may be the same array; kernel holds the product of kernelDims floats; all three on
// the side the tag names. Extents are outermost first. A kernel extent outside 1 .. the image
// extent, or an image of 2^31 elements or more, is refused as zv::LogicError before any work.

#include <algochain/proc/MemoryTag.h>
#include <algochain/proc/Proc.h>

#include <array>
#include <memory>

namespace zv::algochain {

template <int N>
struct ConvolveDevicePlan;
template <int N>
struct ConvolveHostPlan;

template <int N>
class ProcConvolve : public Proc<float, float, float*, std::array<int, N>, std::array<int, N>, zv::memory_tag>
{
    static_assert(N >= 1 && N <= 3);

public:
    ProcConvolve();
    ~ProcConvolve() override;
    // A copy would release the same plans twice.
    ProcConvolve(const ProcConvolve&) = delete;
    ProcConvolve& operator=(const ProcConvolve&) = delete;

private:
    void applyImpl(float* out, const float* in, float* const& kernel, const std::array<int, N>& imageDims,
                   const std::array<int, N>& kernelDims, const zv::memory_tag& tag) const override;

    std::unique_ptr<ConvolveDevicePlan<N>> m_devicePlan;
    std::unique_ptr<ConvolveHostPlan<N>> m_hostPlan;
};

extern template class ProcConvolve<1>;
extern template class ProcConvolve<2>;
extern template class ProcConvolve<3>;

} // namespace zv::algochain
