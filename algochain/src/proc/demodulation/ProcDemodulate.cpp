#include "algochain/proc/demodulation/ProcDemodulate.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceMem.h"

#include <cuda/Fft.h>
#include <cuda/GpuDefs.h>
#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

#include <climits>
#include <cmath>
#include <optional>

struct ProcDemodulateState
{
    int inRows = 0;
    int inCols = 0;
    int outRows = 0;
    int outCols = 0;
    float taper = 0;
    float2* scratch = nullptr;
    /// Destination of every input element in the roll; refilled per call, allocated once.
    int* rollTargets = nullptr;
    std::optional<cufftHandle> plan;

    ~ProcDemodulateState()
    {
        if (plan)
            zv::cufftErrCheckFunc(cufftDestroy(*plan), __FILE__, __LINE__, false);
    }
};

namespace {

ZV_GPU_INLINE int signedFrequency(int k, int n)
{
    return k > n / 2 ? k - n : k;
}

/// The side-lobe window with its cosine taper, applied to (linear index, sample).
struct DemodulationMask
{
    int rows;
    int cols;
    int centre0;
    int centre1;
    int windowRadius;
    float taper;

    ZV_GPU_FN float2 operator()(int i, const float2& z) const
    {
        const int du = signedFrequency(i / cols, rows) - centre0;
        const int dv = signedFrequency(i % cols, cols) - centre1;
        const float s0 = 1024.0f / static_cast<float>(rows);
        const float s1 = 1024.0f / static_cast<float>(cols);
        const float r = std::sqrt((s0 * s0 * static_cast<float>(du)) * static_cast<float>(du)
                                  + (s1 * s1 * static_cast<float>(dv)) * static_cast<float>(dv));
        const float radius = static_cast<float>(windowRadius);
        if (!(r < radius))
            return make_float2(0.0f, 0.0f);
        const float t = r / radius;
        float w = 0.0f;
        if (t < 0.0f)
            w = 0.0f;
        else if (1.0f - taper / 2.0f > t)
            w = 1.0f;
        else if (t >= 1.0f)
            w = 0.0f;
        else
            w = 0.5f * (1.0f + std::cos((6.2831855f / taper) * (t + taper / 2.0f - 1.0f)));
        return make_float2(z.x * w, z.y * w);
    }
};

/// The destination of element i when rows and columns roll by shift0 and shift1 (both >= 0).
struct fftIndexRoll2D
{
    int rows;
    int cols;
    int shift0;
    int shift1;

    ZV_GPU_FN int operator()(int i) const
    {
        const int row = i / cols;
        const int col = i - row * cols;
        return ((row + shift0) % rows) * cols + (col + shift1) % cols;
    }
};

template <class T>
struct Scatter
{
    T* out;
    const T* in;
    const int* targets;

    ZV_GPU_FN void operator()(int i) const { out[targets[i]] = in[i]; }
};

/// Output element o of the c x d low-frequency block of a rolled a x b spectrum, divided by the
/// size quotient. Rows and columns the two halves leave open (odd c or d) are zero.
struct CropBlock
{
    const float2* rolled;
    int inRows;
    int inCols;
    int outCols;
    int halfRows;
    int halfCols;
    float divisor;

    ZV_GPU_FN float2 operator()(int o) const
    {
        const int r = o / outCols;
        const int c = o % outCols;
        if (r >= 2 * halfRows || c >= 2 * halfCols)
            return make_float2(0.0f, 0.0f);
        const int sourceRow = r < halfRows ? r : inRows - 2 * halfRows + r;
        const int sourceCol = c < halfCols ? c : inCols - 2 * halfCols + c;
        return ProcDemodulateFuncNormalize(rolled[sourceRow * inCols + sourceCol], divisor);
    }

    ZV_GPU_INLINE static float2 ProcDemodulateFuncNormalize(const float2& z, float divisor)
    {
        return make_float2(z.x / divisor, z.y / divisor);
    }
};

[[noreturn]] void reject(int line, const std::string& message)
{
    zv::algochain::logAndThrow<zv::LogicError>(zv::logger::sourceName(__FILE__), line, message);
}

} // namespace

ProcDemodulate::ProcDemodulate(int a, int b, int c, int d, float taper, DeviceMem& mem)
{
    if (c > a || d > b)
        reject(__LINE__, "Demodulation: output dimensions cannot be larger than the input dimensions.");
    // The divisor (a * b) / (c * d) and the 32-bit index arithmetic need positive extents of
    // fewer than 2^31 elements.
    if (a < 1 || b < 1 || c < 1 || d < 1 || static_cast<long long>(a) * b > INT_MAX)
        reject(__LINE__, "Demodulation: dimensions must be positive and hold fewer than 2^31 elements.");
    auto state = std::make_unique<ProcDemodulateState>();
    state->inRows = a;
    state->inCols = b;
    state->outRows = c;
    state->outCols = d;
    state->taper = taper;
    const auto n = static_cast<std::size_t>(a) * static_cast<std::size_t>(b);
    state->scratch = mem.managedDeviceArray<float2>(n);
    state->rollTargets = mem.managedDeviceArray<int>(n);
    cufftHandle plan = 0;
    zv::cufftErrCheckFunc(cufftPlan2d(&plan, c, d, CUFFT_C2C), __FILE__, __LINE__, true);
    state->plan = plan;
    m_state = std::move(state);
}

ProcDemodulate::~ProcDemodulate() = default;

void ProcDemodulate::applyImpl(float2* out, const float2* in, const std::array<double, 3>& window,
                               const std::array<int, 2>& carrier) const
{
    const ProcDemodulateState& s = *m_state;
    const int n = s.inRows * s.inCols;
    const int outCount = s.outRows * s.outCols;
    const auto index = thrust::counting_iterator<int>(0);

    const DemodulationMask mask{
        s.inRows, s.inCols, static_cast<int>(window[0]), static_cast<int>(window[1]), static_cast<int>(window[2]),
        s.taper};
    zv::checkThrust(__FILE__, __LINE__,
                    [&] { thrust::transform(thrust::device, index, index + n, in, s.scratch, mask); });
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);

    int shift0 = -carrier[0] % s.inRows;
    int shift1 = -carrier[1] % s.inCols;
    if (shift0 < 0)
        shift0 += s.inRows;
    if (shift1 < 0)
        shift1 += s.inCols;
    zv::checkThrust(__FILE__, __LINE__, [&] {
        thrust::transform(thrust::device, index, index + n, s.rollTargets,
                          fftIndexRoll2D{s.inRows, s.inCols, shift0, shift1});
        thrust::for_each(thrust::device, index, index + n, Scatter<float2>{out, s.scratch, s.rollTargets});
        const float divisor = static_cast<float>((s.inRows * s.inCols) / outCount);
        thrust::transform(thrust::device, index, index + outCount, s.scratch,
                          CropBlock{out, s.inRows, s.inCols, s.outCols, s.outRows / 2, s.outCols / 2, divisor});
    });
    cudaMemcpyAsync(out, s.scratch, static_cast<std::size_t>(outCount) * sizeof(float2), cudaMemcpyDeviceToDevice,
                    cudaStreamPerThread);
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    zv::cufftErrCheckFunc(cufftExecC2C(*s.plan, out, out, CUFFT_INVERSE), __FILE__, __LINE__, true);
    cudaStreamSynchronize(cudaStreamPerThread);
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
}
