/*
 * Runs single precision complex transforms of one to three dimensions on the device with cuFFT.
 * The constructor checks the shape, makes the cuFFT plan and, if a window fraction is nonzero,
 * uploads one taper weight per sample; the other constructors narrow their extents and delegate to
 * it. applyImpl then brings the input into out, tapered or copied, transforms out in place and
 * divides by the factor, so the steps after the first work on out alone.
 */
#include "algochain/proc/fourier_transform/ProcFFT.h"

#include "TukeyWindow.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceAllocator.h"

#include <cuda/Complex.h>
#include <cuda/Fft.h>
#include <cuda/GpuDefs.h>
#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/execution_policy.h>
#include <thrust/transform.h>
#include <thrust/transform_reduce.h>

#include <climits>
#include <cmath>
#include <optional>

struct ProcFFTPlan
{
    int count = 1;
    bool forward = true;
    // Stays empty until cuFFT has made the plan, so a constructor that throws earlier leaves the
    // destructor nothing to destroy.
    std::optional<cufftHandle> handle;
    /// One weight per sample; empty without a window.
    zv::proc::cuda::DeviceVector<float> window;

    ProcFFTPlan() = default;
    // A copy would share the handle, and the second destructor would destroy it again.
    ProcFFTPlan(const ProcFFTPlan&) = delete;
    ProcFFTPlan& operator=(const ProcFFTPlan&) = delete;

    ~ProcFFTPlan()
    {
        if (handle)
            zv::cufftErrCheckFunc(cufftDestroy(*handle), __FILE__, __LINE__, false);
    }
};

namespace {

struct ProcFFTConvertToDoubleComplex
{
    ZV_GPU_FN cuDoubleComplex operator()(const float2& v) const { return cuComplexFloatToDouble(v); }
};

struct ProcFFTAddDoubleComplex
{
    ZV_GPU_FN cuDoubleComplex operator()(const cuDoubleComplex& a, const cuDoubleComplex& b) const
    {
        return cuCadd(a, b);
    }
};

/// Where the weight is 1 the sample stays, where it is 0 it becomes the mean.
struct ProcFFT_Func_ApplyWindowToAverageAmplitude
{
    float2 mean;

    ZV_GPU_FN float2 operator()(const float2& v, const float& w) const
    {
        // Computes v + (1 - w)(mean - v), real and imaginary parts weighted alike: v = 10, mean =
        // 4 and w = 0.25 give 10 + 0.75 * (-6) = 5.5.
        return cuCaddf(v, cuCmulf(make_cuFloatComplex(1 - w, 0), cuCsubf(mean, v)));
    }
};

struct ProcFFT_Func_Normalize
{
    float factor;

    ZV_GPU_FN float2 operator()(const float2& v) const { return make_float2(v.x / factor, v.y / factor); }
};

// Takes the line from the caller, so the report points at the check that failed and not at this
// helper.
[[noreturn]] void rejectShape(int line, const std::string& message)
{
    zv::algochain::logAndThrow<zv::LogicError>(zv::logger::sourceName(__FILE__), line, message);
}

const char* const TOO_LARGE = "FFT size exceeds 2147483647 samples";

/// The element count of a valid shape; bad shapes and window fractions are rejected before any
/// device work.
int checkedCount(const std::vector<int>& extents, const std::vector<double>& window)
{
    // Each axis needs its own fraction even when no taper is wanted; zeros then leave the window
    // out.
    if (extents.size() != window.size())
        rejectShape(__LINE__, "inconsistant number of dimentions");
    if (extents.empty() || extents.size() > 3)
        rejectShape(__LINE__, "FFT dimensionality greater than 3 not supported");
    long long count = 1;
    for (int extent : extents) {
        if (extent <= 0)
            rejectShape(__LINE__, "FFT extents must be positive");
        count *= extent;
        // Tested after every factor: count and extent are each at most INT_MAX before the
        // multiplication, so the product stays below 2^62 and cannot overflow. 65536 x 32768 gives
        // 2^31 and is rejected.
        if (count > INT_MAX)
            rejectShape(__LINE__, TOO_LARGE);
    }
    // The taper positions are integers computed from the fractions: beyond [0, 1] or NaN they
    // would not be.
    for (double fraction : window)
        if (!(fraction >= 0.0 && fraction <= 1.0))
            rejectShape(__LINE__, "FFT window fractions must lie between 0 and 1");
    return static_cast<int>(count);
}

template <std::size_t N>
std::vector<int> toInts(const std::array<std::size_t, N>& extents)
{
    std::vector<int> result;
    for (std::size_t extent : extents) {
        // Must precede the cast: narrowed first, 2^32 + 4 would become 4 and pass the later checks
        // as a valid extent.
        if (extent > static_cast<std::size_t>(INT_MAX))
            rejectShape(__LINE__, TOO_LARGE);
        result.push_back(static_cast<int>(extent));
    }
    return result;
}

} // namespace

ProcFFT::ProcFFT(const std::vector<int>& extents, Dir dir, const std::vector<double>& window)
{
    // Comes first because the switches below treat any size other than 1 or 2 as 3 and index the
    // window by axis.
    const int count = checkedCount(extents, window);
    auto plan = std::make_unique<ProcFFTPlan>();
    plan->count = count;
    // A C2C plan serves both directions; the choice is kept here and passed at execution.
    plan->forward = dir == Forward;

    // The fractions are already known not to be negative, so they cannot cancel out: 0 and 0.2
    // still give a nonzero sum and thus a window.
    float fractionSum = 0;
    for (double fraction : window)
        fractionSum = static_cast<float>(fractionSum + fraction);

    cufftHandle handle = 0;
    cufftResult_t status = CUFFT_SUCCESS;
    switch (extents.size()) {
    case 1:
        status = cufftPlan1d(&handle, extents[0], CUFFT_C2C, 1);
        break;
    // cuFFT takes the slowest varying axis first, so the last extent is the one contiguous in
    // memory.
    case 2:
        status = cufftPlan2d(&handle, extents[0], extents[1], CUFFT_C2C);
        break;
    default:
        status = cufftPlan3d(&handle, extents[0], extents[1], extents[2], CUFFT_C2C);
        break;
    }
    zv::cufftErrCheckFunc(status, __FILE__, __LINE__, true);
    // Stored only once the status has been checked, so the plan never owns a handle that was not
    // created.
    plan->handle = handle;

    if (fractionSum != 0) {
        std::vector<float> weights;
        switch (extents.size()) {
        case 1:
            weights = zv::algochain::tukeyWindow1D(extents[0], window[0]);
            break;
        case 2:
            weights = zv::algochain::tukeyWindow2D(extents[0], extents[1], window[0], window[1]);
            break;
        default:
            weights = zv::algochain::tukeyWindow3D(extents[0], extents[1], extents[2], window[0], window[1], window[2]);
            break;
        }
        zv::checkThrust(__FILE__, __LINE__, [&] { plan->window.assign(weights.begin(), weights.end()); });
    }
    // Handed over last: if a step above throws, the local pointer frees the handle and the window.
    m_plan = std::move(plan);
}

ProcFFT::ProcFFT(const std::array<std::size_t, 1>& extents, Dir dir, const std::vector<double>& window)
    : ProcFFT(toInts(extents), dir, window)
{
}

ProcFFT::ProcFFT(const std::array<std::size_t, 2>& extents, Dir dir, const std::vector<double>& window)
    : ProcFFT(toInts(extents), dir, window)
{
}

ProcFFT::ProcFFT(const std::array<std::size_t, 3>& extents, Dir dir, const std::vector<double>& window)
    : ProcFFT(toInts(extents), dir, window)
{
}

ProcFFT::~ProcFFT() = default;

void ProcFFT::applyImpl(float2* out, const float2* in, const float& factor) const
{
    const int count = m_plan->count;
    // An empty window is the sign for no taper. The tapered branch writes out itself and needs no
    // copy; its mean is complete before the first write, so out may equal in.
    if (!m_plan->window.empty()) {
        zv::checkThrust(__FILE__, __LINE__, [&] {
            const auto first = thrust::device_pointer_cast(in);
            // The mean is accumulated in double: single precision loses it on large volumes.
            const cuDoubleComplex sum =
                thrust::transform_reduce(thrust::device, first, first + count, ProcFFTConvertToDoubleComplex{},
                                         make_cuDoubleComplex(0, 0), ProcFFTAddDoubleComplex{});
            // Divided in double and narrowed only afterwards, so the precision of the sum is not
            // lost early.
            const float2 mean = make_float2(static_cast<float>(sum.x / count), static_cast<float>(sum.y / count));
            thrust::transform(thrust::device, first, first + count, m_plan->window.begin(),
                              thrust::device_pointer_cast(out), ProcFFT_Func_ApplyWindowToAverageAmplitude{mean});
        });
    } else if (out != in) {
        cudaMemcpyAsync(out, in, static_cast<std::size_t>(count) * sizeof(float2), cudaMemcpyDeviceToDevice,
                        cudaStreamPerThread);
        zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    }

    // A failed transform must never pass for a result.
    zv::cufftErrCheckFunc(cufftExecC2C(*m_plan->handle, out, out, m_plan->forward ? CUFFT_FORWARD : CUFFT_INVERSE),
                          __FILE__, __LINE__, true);

    // cuFFT scales neither direction, so forward followed by inverse multiplies the samples by
    // their count; giving that count as the factor of one of the two undoes it. Factors within
    // about 0.001 of 1 skip the pass: 1.0005 leaves the values unchanged.
    if (std::fabs(factor - 1.0f) > 0.001f) {
        zv::checkThrust(__FILE__, __LINE__, [&] {
            const auto first = thrust::device_pointer_cast(out);
            thrust::transform(thrust::device, first, first + count, first, ProcFFT_Func_Normalize{factor});
        });
    }
    // Waits for the work queued on the calling thread's stream before asking for errors, since a
    // failure during asynchronous work may show only then.
    cudaStreamSynchronize(cudaStreamPerThread);
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
}
