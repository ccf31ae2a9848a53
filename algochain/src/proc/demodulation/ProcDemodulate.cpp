#include "algochain/proc/demodulation/ProcDemodulate.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceMem.h"
#include "algochain/proc/math_basics/FastMath.h"

#include <cuda/Fft.h>
#include <cuda/GpuDefs.h>
#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <optional>

struct ProcDemodulateState
{
    int inRows = 0;
    int inCols = 0;
    int outRows = 0;
    int outCols = 0;
    float taper = 0;
    /// The c x d block before it goes to out, which may be the input.
    float2* scratch = nullptr;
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

    ZV_GPU_FN float2 operator()(int i, const float2& z) const { return (*this)(i / cols, i % cols, z); }

    /// True when no sample of the row lies within the window: its distance along the rows alone
    /// reaches the radius already (the distance below only grows with the column's part).
    ZV_GPU_FN bool outsideRow(int row) const
    {
        const int du = signedFrequency(row, rows) - centre0;
        const float s0 = 1024.0f / static_cast<float>(rows);
        const float r = std::sqrt((s0 * s0 * static_cast<float>(du)) * static_cast<float>(du) + 0.0f);
        return !(r < static_cast<float>(windowRadius));
    }

    /// The same for the sample at (row, col).
    ZV_GPU_FN float2 operator()(int row, int col, const float2& z) const
    {
        const int du = signedFrequency(row, rows) - centre0;
        const int dv = signedFrequency(col, cols) - centre1;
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

/// Output row r of the c x d low-frequency block of the windowed spectrum rolled by (shift0,
/// shift1) (both >= 0), divided by the size quotient: each output reads its one input sample, so
/// neither the full window pass nor the full roll is needed. Rows and columns the two halves leave
/// open (odd c or d) are zero. A quotient that is a power of two is applied as its reciprocal,
/// which gives the same bits.
struct WindowedBlockRows
{
    DemodulationMask mask;
    const float2* in;
    float2* out;
    int shift0;
    int shift1;
    int outCols;
    int halfRows;
    int halfCols;
    float divisor;
    float reciprocal;
    bool exact;

    ZV_GPU_FN void operator()(int r) const
    {
        float2* row = out + static_cast<std::ptrdiff_t>(r) * outCols;
        if (r >= 2 * halfRows) {
            for (int c = 0; c < outCols; ++c)
                row[c] = make_float2(0.0f, 0.0f);
            return;
        }
        const int rows = mask.rows;
        const int cols = mask.cols;
        const int rolledRow = r < halfRows ? r : rows - 2 * halfRows + r;
        const int sourceRow = (rolledRow + rows - shift0) % rows;
        if (mask.outsideRow(sourceRow)) {
            for (int c = 0; c < outCols; ++c)
                row[c] = make_float2(0.0f, 0.0f);
            return;
        }
        const float2* source = in + static_cast<std::ptrdiff_t>(sourceRow) * cols;
        for (int c = 0; c < 2 * halfCols; ++c) {
            const int rolledCol = c < halfCols ? c : cols - 2 * halfCols + c;
            // rolledCol + cols - shift1 lies in [0, 2 cols).
            const int shifted = rolledCol + cols - shift1;
            const int sourceCol = shifted >= cols ? shifted - cols : shifted;
            const float2 z = mask(sourceRow, sourceCol, source[sourceCol]);
            row[c] =
                exact ? make_float2(z.x * reciprocal, z.y * reciprocal) : make_float2(z.x / divisor, z.y / divisor);
        }
        for (int c = 2 * halfCols; c < outCols; ++c)
            row[c] = make_float2(0.0f, 0.0f);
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
    state->scratch = mem.managedDeviceArray<float2>(static_cast<std::size_t>(c) * static_cast<std::size_t>(d));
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
    const int outCount = s.outRows * s.outCols;
    const auto index = thrust::counting_iterator<int>(0);

    const DemodulationMask mask{
        s.inRows, s.inCols, static_cast<int>(window[0]), static_cast<int>(window[1]), static_cast<int>(window[2]),
        s.taper};
    int shift0 = -carrier[0] % s.inRows;
    int shift1 = -carrier[1] % s.inCols;
    if (shift0 < 0)
        shift0 += s.inRows;
    if (shift1 < 0)
        shift1 += s.inCols;
    const float divisor = static_cast<float>((s.inRows * s.inCols) / outCount);
    // The block goes straight to out unless out shares bytes with the input, which it reads.
    const auto address = [](const float2* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const bool apart = address(out + outCount) <= address(in)
                       || address(in + static_cast<std::ptrdiff_t>(s.inRows) * s.inCols) <= address(out);
    float2* const target = apart ? out : s.scratch;
    const WindowedBlockRows block{mask,
                                  in,
                                  target,
                                  shift0,
                                  shift1,
                                  s.outCols,
                                  s.outRows / 2,
                                  s.outCols / 2,
                                  divisor,
                                  1.0f / divisor,
                                  zv::algochain::fastmath::hasExactReciprocal(divisor)};
    zv::checkThrust(__FILE__, __LINE__, [&] { thrust::for_each(thrust::device, index, index + s.outRows, block); });
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    if (!apart) {
        cudaMemcpyAsync(out, s.scratch, static_cast<std::size_t>(outCount) * sizeof(float2), cudaMemcpyDeviceToDevice,
                        cudaStreamPerThread);
        zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    }
    zv::cufftErrCheckFunc(cufftExecC2C(*s.plan, out, out, CUFFT_INVERSE), __FILE__, __LINE__, true);
    cudaStreamSynchronize(cudaStreamPerThread);
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
}
