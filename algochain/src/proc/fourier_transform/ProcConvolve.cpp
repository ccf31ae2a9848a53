#include "algochain/proc/fourier_transform/ProcConvolve.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceAllocator.h"

#include <cuda/Complex.h>
#include <cuda/Fft.h>
#include <cuda/GpuDefs.h>
#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <kiss_fftnd.h>

#include <thrust/execution_policy.h>
#include <thrust/fill.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

namespace zv::algochain {

template <int N>
struct ConvolveDevicePlan
{
    bool made = false;
    std::array<int, N> extents{};
    cufftHandle handle = 0;
    // The image's and the kernel's complex arrays, kept with the plan: made anew at every call,
    // a volume's pair cost as much in first-touched pages and clearing as the transforms' passes.
    zv::proc::cuda::DeviceVector<float2> image;
    zv::proc::cuda::DeviceVector<float2> spectrum;
    // The kernel whose transform spectrum holds, kept until a call brings another: a filter run
    // over many volumes with one kernel transforms it once, not at every call.
    bool spectrumKept = false;
    std::array<int, N> kernelExtents{};
    std::vector<float> kernelValues;

    void release()
    {
        if (made)
            zv::cufftErrCheckFunc(cufftDestroy(handle), __FILE__, __LINE__, false);
        made = false;
        spectrumKept = false;
        kernelValues.clear();
        kernelValues.shrink_to_fit();
        image.clear();
        image.shrink_to_fit();
        spectrum.clear();
        spectrum.shrink_to_fit();
    }
    ~ConvolveDevicePlan() { release(); }
};

template <int N>
struct ConvolveHostPlan
{
    bool made = false;
    std::array<int, N> extents{};
    kiss_fftnd_cfg forward = nullptr;
    kiss_fftnd_cfg inverse = nullptr;

    void release()
    {
        std::free(forward);
        std::free(inverse);
        forward = nullptr;
        inverse = nullptr;
        made = false;
    }
    ~ConvolveHostPlan() { release(); }
};

namespace {

struct MakeComplexFunctor
{
    ZV_GPU_FN float2 operator()(float v) const { return make_float2(v, 0.0f); }
};

struct RealPart
{
    ZV_GPU_FN float operator()(const float2& v) const { return v.x; }
};

/// (a * b) * (1 / M), the reciprocal formed once.
struct ComplexMultipliesAndNorm
{
    float scale;

    ZV_GPU_FN float2 operator()(const float2& a, const float2& b) const
    {
        const float2 p = cuCmulf(a, b);
        return make_float2(p.x * scale, p.y * scale);
    }
};

/// Writes kernel element t at its place in the image-shaped array: kernel coordinate c goes to
/// (c - floor(k / 2)) mod n on every axis, so the middle element sits on index 0.
template <int N>
struct KernelScatter
{
    float2* target;
    const float* kernel;
    std::array<int, N> imageDims;
    std::array<int, N> kernelDims;

    ZV_GPU_FN void operator()(int t) const
    {
        int rest = t;
        int position = 0;
        int stride = 1;
        for (int d = N - 1; d >= 0; --d) {
            const int k = kernelDims[d];
            const int n = imageDims[d];
            const int c = rest % k;
            rest /= k;
            int p = c - k / 2;
            if (p < 0)
                p += n;
            position += p * stride;
            stride *= n;
        }
        target[position] = make_float2(kernel[t], 0.0f);
    }
};

template <int N>
int checkedCount(const std::array<int, N>& imageDims, const std::array<int, N>& kernelDims, int& kernelCount)
{
    long long count = 1;
    long long kernelTotal = 1;
    for (int d = 0; d < N; ++d) {
        if (imageDims[d] <= 0 || kernelDims[d] <= 0 || kernelDims[d] > imageDims[d])
            logAndThrow<zv::LogicError>(ZV_HERE,
                                        "Convolution: kernel extents must lie between 1 and the image extents");
        count *= imageDims[d];
        kernelTotal *= kernelDims[d];
        if (count > INT_MAX)
            logAndThrow<zv::LogicError>(ZV_HERE, "Convolution: the image must hold fewer than 2^31 elements");
    }
    kernelCount = static_cast<int>(kernelTotal);
    return static_cast<int>(count);
}

template <int N>
void makeDevicePlan(ConvolveDevicePlan<N>& plan, const std::array<int, N>& extents)
{
    if (plan.made && plan.extents == extents)
        return;
    plan.release();
    plan.extents = extents;
    cufftHandle handle = 0;
    cufftResult_t status = CUFFT_SUCCESS;
    if constexpr (N == 1)
        status = cufftPlan1d(&handle, extents[0], CUFFT_C2C, 1);
    else if constexpr (N == 2)
        status = cufftPlan2d(&handle, extents[0], extents[1], CUFFT_C2C);
    else
        status = cufftPlan3d(&handle, extents[0], extents[1], extents[2], CUFFT_C2C);
    zv::cufftErrCheckFunc(status, __FILE__, __LINE__, true);
    plan.handle = handle;
    plan.made = true;
}

template <int N>
void makeHostPlan(ConvolveHostPlan<N>& plan, const std::array<int, N>& extents)
{
    if (plan.made && plan.extents == extents)
        return;
    plan.release();
    plan.extents = extents;
    plan.forward = kiss_fftnd_alloc(extents.data(), N, 0, nullptr, nullptr);
    plan.inverse = kiss_fftnd_alloc(extents.data(), N, 1, nullptr, nullptr);
    if (plan.forward == nullptr || plan.inverse == nullptr) {
        plan.release();
        logger::getLogger("Algochain")
            ->error(logger::located(ZV_HERE, "Convolution: the host Fourier transform could not be configured"));
        throw std::bad_alloc();
    }
    plan.made = true;
}

template <int N>
void convolveOnDevice(ConvolveDevicePlan<N>& plan, float* out, const float* in, const float* kernel,
                      const std::array<int, N>& imageDims, const std::array<int, N>& kernelDims, int count,
                      int kernelCount)
{
    makeDevicePlan<N>(plan, imageDims);
    const auto n = static_cast<std::size_t>(count);
    zv::checkThrust(__FILE__, __LINE__, [&] {
        // Sized once per shape and not cleared: every element is written below before it is read.
        if (plan.image.size() != n) {
            plan.image = zv::proc::cuda::DeviceVector<float2>(n);
            plan.spectrum = zv::proc::cuda::DeviceVector<float2>(n);
        }
    });
    float2* i = thrust::raw_pointer_cast(plan.image.data());
    float2* g = thrust::raw_pointer_cast(plan.spectrum.data());
    // The kernel is compared by value, not by address: a caller may refill the same buffer.
    std::vector<float> values(static_cast<std::size_t>(kernelCount));
    zv::errCheckFunc(cudaMemcpy(values.data(), kernel, values.size() * sizeof(float), cudaMemcpyDeviceToHost), __FILE__,
                     __LINE__, true);
    const bool kept = plan.spectrumKept && plan.kernelExtents == kernelDims && plan.kernelValues == values;
    if (!kept) {
        // Not kept until its transform has succeeded.
        plan.spectrumKept = false;
        zv::checkThrust(__FILE__, __LINE__, [&] {
            thrust::fill(thrust::device, g, g + count, make_float2(0.0f, 0.0f));
            thrust::for_each(thrust::device, thrust::counting_iterator<int>(0),
                             thrust::counting_iterator<int>(kernelCount),
                             KernelScatter<N>{g, kernel, imageDims, kernelDims});
        });
        zv::cufftErrCheckFunc(cufftExecC2C(plan.handle, g, g, CUFFT_FORWARD), __FILE__, __LINE__, true);
        plan.kernelExtents = kernelDims;
        plan.kernelValues = std::move(values);
        plan.spectrumKept = true;
    }
    zv::checkThrust(__FILE__, __LINE__,
                    [&] { thrust::transform(thrust::device, in, in + count, i, MakeComplexFunctor{}); });
    zv::cufftErrCheckFunc(cufftExecC2C(plan.handle, i, i, CUFFT_FORWARD), __FILE__, __LINE__, true);
    zv::checkThrust(__FILE__, __LINE__, [&] {
        thrust::transform(thrust::device, i, i + count, g, i,
                          ComplexMultipliesAndNorm{1.0f / static_cast<float>(count)});
    });
    zv::cufftErrCheckFunc(cufftExecC2C(plan.handle, i, i, CUFFT_INVERSE), __FILE__, __LINE__, true);
    zv::checkThrust(__FILE__, __LINE__, [&] { thrust::transform(thrust::device, i, i + count, out, RealPart{}); });
    cudaStreamSynchronize(cudaStreamPerThread);
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
}

template <int N>
void convolveOnHost(ConvolveHostPlan<N>& plan, float* out, const float* in, const float* kernel,
                    const std::array<int, N>& imageDims, const std::array<int, N>& kernelDims, int count,
                    int kernelCount)
{
    makeHostPlan<N>(plan, imageDims);
    const auto n = static_cast<std::size_t>(count);
    std::vector<kiss_fft_cpx> image(n);
    std::vector<kiss_fft_cpx> kernelImage(n, kiss_fft_cpx{0.0f, 0.0f});
    std::vector<kiss_fft_cpx> imageSpectrum(n);
    std::vector<kiss_fft_cpx> kernelSpectrum(n);
    // float2 and kiss_fft_cpx share their layout: two floats, real part first.
    static_assert(sizeof(kiss_fft_cpx) == sizeof(float2));
    auto* image2 = reinterpret_cast<float2*>(image.data());
    for (std::size_t k = 0; k < n; ++k)
        image2[k] = MakeComplexFunctor{}(in[k]);
    const KernelScatter<N> scatter{reinterpret_cast<float2*>(kernelImage.data()), kernel, imageDims, kernelDims};
    for (int t = 0; t < kernelCount; ++t)
        scatter(t);
    kiss_fftnd(plan.forward, image.data(), imageSpectrum.data());
    kiss_fftnd(plan.forward, kernelImage.data(), kernelSpectrum.data());
    const ComplexMultipliesAndNorm multiply{1.0f / static_cast<float>(count)};
    auto* a = reinterpret_cast<float2*>(imageSpectrum.data());
    const auto* b = reinterpret_cast<const float2*>(kernelSpectrum.data());
    for (std::size_t k = 0; k < n; ++k)
        a[k] = multiply(a[k], b[k]);
    kiss_fftnd(plan.inverse, imageSpectrum.data(), image.data());
    for (std::size_t k = 0; k < n; ++k)
        out[k] = image[k].r;
}

} // namespace

template <int N>
ProcConvolve<N>::ProcConvolve()
    : m_devicePlan(std::make_unique<ConvolveDevicePlan<N>>()), m_hostPlan(std::make_unique<ConvolveHostPlan<N>>())
{
}

template <int N>
ProcConvolve<N>::~ProcConvolve() = default;

template <int N>
void ProcConvolve<N>::applyImpl(float* out, const float* in, float* const& kernel, const std::array<int, N>& imageDims,
                                const std::array<int, N>& kernelDims, const zv::memory_tag& tag) const
{
    int kernelCount = 0;
    const int count = checkedCount<N>(imageDims, kernelDims, kernelCount);
    if (tag != zv::memory_tag::host)
        convolveOnDevice<N>(*m_devicePlan, out, in, kernel, imageDims, kernelDims, count, kernelCount);
    else
        convolveOnHost<N>(*m_hostPlan, out, in, kernel, imageDims, kernelDims, count, kernelCount);
}

template class ProcConvolve<1>;
template class ProcConvolve<2>;
template class ProcConvolve<3>;

} // namespace zv::algochain
