#include "algochain/proc/math_basics/ProcComplexToPolarForm.h"

#include "algochain/proc/math_basics/FastMath.h"
#include "proc/utils/TakenChunks.h"

#include <cuda/GpuDefs.h>
#include <foundation/CpuClones.h>

#include <algorithm>

namespace {

/// Samples per block of work: a block's loop runs side by side, the blocks across threads.
constexpr long long BLOCK = 4096;

// Built for AVX2 as well, taken when the processor has it; both give the same bits.
ZV_CLONES_AVX2 void polarBlock(const float2* in, float* amplitude, float* phase, long long count)
{
    namespace fm = zv::algochain::fastmath;
#pragma omp simd
    for (long long i = 0; i < count; ++i) {
        const float x = in[i].x;
        const float y = in[i].y;
        amplitude[i] = fm::modulus(x, y);
        phase[i] = fm::atan2(y, x);
    }
}

ZV_CLONES_AVX2 void phaseBlock(const float2* in, float* phase, long long count)
{
    namespace fm = zv::algochain::fastmath;
#pragma omp simd
    for (long long i = 0; i < count; ++i)
        phase[i] = fm::atan2(in[i].y, in[i].x);
}

struct PolarBlocks
{
    const float2* in;
    float* amplitude; // null for the phase alone
    float* phase;
    long long n;

    ZV_GPU_FN void operator()(long long block) const
    {
        const long long first = block * BLOCK;
        const long long count = std::min(BLOCK, n - first);
        if (amplitude != nullptr)
            polarBlock(in + first, amplitude + first, phase + first, count);
        else
            phaseBlock(in + first, phase + first, count);
    }
};

} // namespace

void zv::algochain::wrappedPhases(const float2* in, float* phase, long long count)
{
    phaseBlock(in, phase, count);
}

ProcComplexToPolarForm::ProcComplexToPolarForm(int first, int second, bool phaseOnly)
    : m_phaseOnly(phaseOnly), m_first(first), m_second(second)
{
}

void ProcComplexToPolarForm::applyImpl(float* out, const float2* in) const
{
    const long long n = static_cast<long long>(m_first) * m_second;
    if (n <= 0)
        return;
    const PolarBlocks blocks{in, m_phaseOnly ? nullptr : out, m_phaseOnly ? out : out + n, n};
    // The blocks are taken by the workers one at a time.
    zv::algochain::forEachChunk(static_cast<int>((n + BLOCK - 1) / BLOCK), blocks);
}
