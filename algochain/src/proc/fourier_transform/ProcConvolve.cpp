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
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <numbers>
#include <optional>
#include <type_traits>
#include <vector>

namespace zv::algochain {

template <int N>
struct ConvolveDevicePlan
{
    bool made = false;
    std::array<int, N> extents{};
    // With an even last extent the real image is transformed as the complex array of half its
    // length along that axis that its floats already form (pairs of neighbours as real and
    // imaginary parts): half the work and no complex copy. handle then transforms that shape and
    // twiddles holds exp(-2 pi i q / n) for q below n / 2, n the last extent.
    bool packed = false;
    zv::proc::cuda::DeviceVector<float2> twiddles;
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
        packed = false;
        twiddles.clear();
        twiddles.shrink_to_fit();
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

/// Writes kernel element t at its place in the image-shaped array of complex (float2) or real
/// (float, the packed side) elements: kernel coordinate c goes to (c - floor(k / 2)) mod n on
/// every axis, so the middle element sits on index 0.
template <int N, typename Element>
struct KernelScatterInto
{
    Element* target;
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
        if constexpr (std::is_same_v<Element, float2>)
            target[position] = make_float2(kernel[t], 0.0f);
        else
            target[position] = kernel[t];
    }
};

template <int N>
using KernelScatter = KernelScatterInto<N, float2>;
template <int N>
using RealKernelScatter = KernelScatterInto<N, float>;

/// The packed array's frequency grid: the image's extents with the last one halved. Lines run
/// along the last axis; a line's mirror is the line of the negated outer frequencies.
template <int N>
struct PackedGrid
{
    std::array<int, N> extents; // the last one halved

    ZV_GPU_FN int lineCount() const
    {
        int lines = 1;
        for (int d = 0; d < N - 1; ++d)
            lines *= extents[d];
        return lines;
    }

    ZV_GPU_FN int mirrorLine(int line) const
    {
        int rest = line;
        int mirror = 0;
        int stride = 1;
        for (int d = N - 2; d >= 0; --d) {
            const int n = extents[d];
            const int k = rest % n;
            rest /= n;
            mirror += (k == 0 ? 0 : n - k) * stride;
            stride *= n;
        }
        return mirror;
    }

    ZV_GPU_FN int half() const { return extents[N - 1]; }
};

/// The full spectrum's two samples of a packed frequency, at q and q + n / 2 along the last axis.
struct FullPair
{
    float2 low;
    float2 high;
};

/// The pair from the packed transform, a at the frequency and b at its mirror: the even
/// samples' spectrum is (a + conj b) / 2, the odd samples' (a - conj b) / 2i, and the odd
/// samples lie one step later (twiddle t).
ZV_GPU_INLINE FullPair unpack(const float2& a, const float2& b, const float2& t)
{
    const float2 even = make_float2(0.5f * (a.x + b.x), 0.5f * (a.y - b.y));
    const float2 odd = make_float2(0.5f * (a.y + b.y), -0.5f * (a.x - b.x));
    const float2 shifted = cuCmulf(t, odd);
    return {make_float2(even.x + shifted.x, even.y + shifted.y), make_float2(even.x - shifted.x, even.y - shifted.y)};
}

/// The packed inverse's input at a frequency whose pair of the (real-signal) spectrum is p: the
/// even outputs' spectrum low + high as real part, the odd outputs' (low - high) conj(t) as
/// imaginary part.
ZV_GPU_INLINE float2 repack(const FullPair& p, const float2& t)
{
    const float2 even = make_float2(p.low.x + p.high.x, p.low.y + p.high.y);
    const float2 odd = cuCmulf(make_float2(p.low.x - p.high.x, p.low.y - p.high.y), cuConjf(t));
    return make_float2(even.x - odd.y, even.y + odd.x);
}

/// The kernel's pairs of every packed frequency, side by side, from its packed transform.
template <int N>
struct UnpackKernel
{
    PackedGrid<N> grid;
    const float2* transform;
    const float2* twiddles;
    float2* spectrum;

    ZV_GPU_FN void operator()(int line) const
    {
        const int half = grid.half();
        const float2* own = transform + static_cast<std::ptrdiff_t>(line) * half;
        const float2* other = transform + static_cast<std::ptrdiff_t>(grid.mirrorLine(line)) * half;
        float2* target = spectrum + 2 * static_cast<std::ptrdiff_t>(line) * half;
        for (int q = 0; q < half; ++q) {
            const FullPair p = unpack(own[q], other[q == 0 ? 0 : half - q], twiddles[q]);
            target[2 * q] = p.low;
            target[2 * q + 1] = p.high;
        }
    }
};

/// In place over the image's packed transform: a frequency and its mirror, read together, become
/// their pairs, are multiplied by the kernel's and the scale and packed again for the inverse,
/// which then leaves the real result in the same floats. The line of the lower index of each
/// pair of mirrored lines does both.
template <int N>
struct MultiplyPacked
{
    PackedGrid<N> grid;
    float2* data;
    const float2* spectrum;
    const float2* twiddles;
    float scale;

    ZV_GPU_FN float2 product(const float2& a, const float2& b, int index, int q) const
    {
        const float2 t = twiddles[q];
        const FullPair x = unpack(a, b, t);
        const float2 low = cuCmulf(x.low, spectrum[2 * static_cast<std::ptrdiff_t>(index)]);
        const float2 high = cuCmulf(x.high, spectrum[2 * static_cast<std::ptrdiff_t>(index) + 1]);
        return repack({make_float2(low.x * scale, low.y * scale), make_float2(high.x * scale, high.y * scale)}, t);
    }

    ZV_GPU_FN void operator()(int line) const
    {
        const int mirror = grid.mirrorLine(line);
        if (mirror < line)
            return;
        const int half = grid.half();
        for (int q = 0; q < half; ++q) {
            const int mq = q == 0 ? 0 : half - q;
            if (mirror == line && mq < q)
                continue;
            const int i = line * half + q;
            const int m = mirror * half + mq;
            const float2 a = data[i];
            const float2 b = data[m];
            data[i] = product(a, b, i, q);
            if (m != i)
                data[m] = product(b, a, m, mq);
        }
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
    const bool packed = extents[N - 1] % 2 == 0;
    std::array<int, N> shape = extents;
    if (packed)
        shape[N - 1] /= 2;
    cufftHandle handle = 0;
    cufftResult_t status = CUFFT_SUCCESS;
    if constexpr (N == 1)
        status = cufftPlan1d(&handle, shape[0], CUFFT_C2C, 1);
    else if constexpr (N == 2)
        status = cufftPlan2d(&handle, shape[0], shape[1], CUFFT_C2C);
    else
        status = cufftPlan3d(&handle, shape[0], shape[1], shape[2], CUFFT_C2C);
    zv::cufftErrCheckFunc(status, __FILE__, __LINE__, true);
    plan.handle = handle;
    plan.made = true;
    if (packed) {
        const int n = extents[N - 1];
        std::vector<float2> twiddles(static_cast<std::size_t>(n / 2));
        for (int q = 0; q < n / 2; ++q) {
            const double angle = -2.0 * std::numbers::pi * q / n;
            twiddles[static_cast<std::size_t>(q)] =
                make_float2(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
        }
        zv::checkThrust(__FILE__, __LINE__, [&] {
            plan.twiddles = zv::proc::cuda::DeviceVector<float2>(twiddles.begin(), twiddles.end());
        });
        plan.packed = true;
    }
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

/// The kernel's values, read from the device: the kept transform is the kernel's while they
/// equal the kept ones (compared by value, not by address: a caller may refill one buffer).
std::vector<float> kernelValuesOf(const float* kernel, int kernelCount)
{
    std::vector<float> values(static_cast<std::size_t>(kernelCount));
    zv::errCheckFunc(cudaMemcpy(values.data(), kernel, values.size() * sizeof(float), cudaMemcpyDeviceToHost), __FILE__,
                     __LINE__, true);
    return values;
}

template <int N>
void convolvePacked(ConvolveDevicePlan<N>& plan, float* out, const float* in, const float* kernel,
                    const std::array<int, N>& imageDims, const std::array<int, N>& kernelDims, int count,
                    int kernelCount)
{
    PackedGrid<N> grid{imageDims};
    grid.extents[N - 1] /= 2;
    const int lines = grid.lineCount();
    const auto half = static_cast<std::size_t>(count / 2);
    const float2* twiddles = thrust::raw_pointer_cast(plan.twiddles.data());
    const auto lineIndex = thrust::counting_iterator<int>(0);
    std::vector<float> values = kernelValuesOf(kernel, kernelCount);
    if (!(plan.spectrumKept && plan.kernelExtents == kernelDims && plan.kernelValues == values)) {
        // Not kept until its transform has succeeded.
        plan.spectrumKept = false;
        zv::proc::cuda::DeviceVector<float2> scratch;
        zv::checkThrust(__FILE__, __LINE__, [&] {
            if (plan.spectrum.size() != static_cast<std::size_t>(count))
                plan.spectrum = zv::proc::cuda::DeviceVector<float2>(static_cast<std::size_t>(count));
            scratch = zv::proc::cuda::DeviceVector<float2>(half);
            float2* k = thrust::raw_pointer_cast(scratch.data());
            thrust::fill(thrust::device, k, k + half, make_float2(0.0f, 0.0f));
            thrust::for_each(thrust::device, thrust::counting_iterator<int>(0),
                             thrust::counting_iterator<int>(kernelCount),
                             RealKernelScatter<N>{reinterpret_cast<float*>(k), kernel, imageDims, kernelDims});
        });
        float2* k = thrust::raw_pointer_cast(scratch.data());
        zv::cufftErrCheckFunc(cufftExecC2C(plan.handle, k, k, CUFFT_FORWARD), __FILE__, __LINE__, true);
        zv::checkThrust(__FILE__, __LINE__, [&] {
            thrust::for_each(thrust::device, lineIndex, lineIndex + lines,
                             UnpackKernel<N>{grid, k, twiddles, thrust::raw_pointer_cast(plan.spectrum.data())});
        });
        plan.kernelExtents = kernelDims;
        plan.kernelValues = std::move(values);
        plan.spectrumKept = true;
    }
    // The result is formed in out's floats, the image copied there first unless it lies there;
    // in a work array of the plan when out is not aligned as complex numbers or overlaps the
    // image elsewhere.
    const auto address = [](const float* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
    const bool apart = address(out) + bytes <= address(in) || address(in) + bytes <= address(out);
    float* work = out;
    if (address(out) % alignof(float2) != 0 || !(out == in || apart)) {
        zv::checkThrust(__FILE__, __LINE__, [&] {
            if (plan.image.size() != half)
                plan.image = zv::proc::cuda::DeviceVector<float2>(half);
        });
        work = reinterpret_cast<float*>(thrust::raw_pointer_cast(plan.image.data()));
    }
    if (work != in)
        zv::errCheckFunc(cudaMemcpy(work, in, bytes, cudaMemcpyDeviceToDevice), __FILE__, __LINE__, true);
    auto* z = reinterpret_cast<float2*>(work);
    zv::cufftErrCheckFunc(cufftExecC2C(plan.handle, z, z, CUFFT_FORWARD), __FILE__, __LINE__, true);
    zv::checkThrust(__FILE__, __LINE__, [&] {
        thrust::for_each(thrust::device, lineIndex, lineIndex + lines,
                         MultiplyPacked<N>{grid, z, thrust::raw_pointer_cast(plan.spectrum.data()), twiddles,
                                           1.0f / static_cast<float>(count)});
    });
    zv::cufftErrCheckFunc(cufftExecC2C(plan.handle, z, z, CUFFT_INVERSE), __FILE__, __LINE__, true);
    if (work != out)
        zv::errCheckFunc(cudaMemcpy(out, work, bytes, cudaMemcpyDeviceToDevice), __FILE__, __LINE__, true);
    cudaStreamSynchronize(cudaStreamPerThread);
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
}

template <int N>
void convolveOnDevice(ConvolveDevicePlan<N>& plan, float* out, const float* in, const float* kernel,
                      const std::array<int, N>& imageDims, const std::array<int, N>& kernelDims, int count,
                      int kernelCount)
{
    makeDevicePlan<N>(plan, imageDims);
    if (plan.packed) {
        convolvePacked<N>(plan, out, in, kernel, imageDims, kernelDims, count, kernelCount);
        return;
    }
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
    std::vector<float> values = kernelValuesOf(kernel, kernelCount);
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
