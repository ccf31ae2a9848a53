#include "RegularizationSteps.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/math_basics/FastMath.h"

#include <foundation/CpuClones.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>

#include <algorithm>
#include <limits>

namespace zv::algochain::regularization {

namespace {

/// Voxels of one item of a pass: 32 KiB of each buffer, which the item's thread keeps in cache.
constexpr std::size_t BLOCK = 4096;

ZV_GPU_INLINE float clampPart(float v, float low, float high)
{
    return v < low ? low : (v > high ? high : v);
}

// The loops below are built for AVX2 as well, taken when the processor has it; both versions
// give the same iterates (no fused multiply-add) and the same counts.

ZV_CLONES_AVX2 void startRun(float2* iterate, float2* constrained, const float2* volume, int count, Clamp c)
{
#pragma omp simd
    for (int i = 0; i < count; ++i) {
        const float2 v = volume[i];
        const float2 u =
            make_float2(clampPart(v.x, c.lowReal, c.highReal), clampPart(v.y, c.lowImaginary, c.highImaginary));
        iterate[i] = u;
        constrained[i] = u;
    }
}

ZV_CLONES_AVX2 Movement measureRun(const float2* current, const float2* constrained, int count, float scale,
                                   float limit, Clamp c)
{
    int moved = 0;
    float squared = 0.0f;
#pragma omp simd reduction(+ : moved, squared)
    for (int i = 0; i < count; ++i) {
        const float x = clampPart(scale * current[i].x, c.lowReal, c.highReal) - constrained[i].x;
        const float y = clampPart(scale * current[i].y, c.lowImaginary, c.highImaginary) - constrained[i].y;
        moved += fastmath::modulus(x, y) > limit ? 1 : 0;
        squared += x * x + y * y;
    }
    return Movement{moved, static_cast<double>(squared)};
}

ZV_CLONES_AVX2 void advanceRun(float2* current, float2* constrained, int count, float scale, float momentum, Clamp c)
{
#pragma omp simd
    for (int i = 0; i < count; ++i) {
        const float ux = clampPart(scale * current[i].x, c.lowReal, c.highReal);
        const float uy = clampPart(scale * current[i].y, c.lowImaginary, c.highImaginary);
        const float2 previous = constrained[i];
        current[i] = make_float2(ux + momentum * (ux - previous.x), uy + momentum * (uy - previous.y));
        constrained[i] = make_float2(ux, uy);
    }
}

ZV_CLONES_AVX2 void finishRun(float2* volume, int count, float scale, float2 shift)
{
#pragma omp simd
    for (int i = 0; i < count; ++i)
        volume[i] = make_float2(scale * volume[i].x + shift.x, scale * volume[i].y + shift.y);
}

/// The items of a pass: block b covers voxels [b * BLOCK, min(n, (b + 1) * BLOCK)).
template <class Work>
void eachBlock(std::size_t n, std::size_t blocks, const Work& work)
{
    zv::checkThrust(__FILE__, __LINE__, [&] {
        thrust::for_each(thrust::device, thrust::counting_iterator<std::size_t>(0),
                         thrust::counting_iterator<std::size_t>(blocks), [=](std::size_t b) {
                             const std::size_t begin = b * BLOCK;
                             work(b, begin, static_cast<int>(std::min(BLOCK, n - begin)));
                         });
    });
}

} // namespace

Clamp Clamp::of(bool nonPositivity, bool keepImaginary)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const float low = nonPositivity ? -infinity : 0.0f;
    const float high = nonPositivity ? 0.0f : infinity;
    return keepImaginary ? Clamp{low, high, low, high} : Clamp{low, high, 0.0f, 0.0f};
}

Steps::Steps(std::size_t n, Clamp clamp)
    : m_n(n), m_blocks((n + BLOCK - 1) / BLOCK), m_clamp(clamp), m_partials(new Movement[m_blocks])
{
}

Steps::~Steps() = default;

void Steps::start(float2* iterate, float2* constrained, const float2* volume) const
{
    const Clamp c = m_clamp;
    eachBlock(m_n, m_blocks, [=](std::size_t, std::size_t begin, int count) {
        startRun(iterate + begin, constrained + begin, volume + begin, count, c);
    });
}

Movement Steps::measure(const float2* current, const float2* constrained, float scale, float limit) const
{
    const Clamp c = m_clamp;
    Movement* partials = m_partials.get();
    eachBlock(m_n, m_blocks, [=](std::size_t b, std::size_t begin, int count) {
        partials[b] = measureRun(current + begin, constrained + begin, count, scale, limit, c);
    });
    Movement all;
    for (std::size_t b = 0; b < m_blocks; ++b) {
        all.moved += partials[b].moved;
        all.squared += partials[b].squared;
    }
    return all;
}

void Steps::advance(float2* current, float2* constrained, float scale, float momentum) const
{
    const Clamp c = m_clamp;
    eachBlock(m_n, m_blocks, [=](std::size_t, std::size_t begin, int count) {
        advanceRun(current + begin, constrained + begin, count, scale, momentum, c);
    });
}

void Steps::finish(float2* volume, float scale, float2 shift) const
{
    eachBlock(m_n, m_blocks,
              [=](std::size_t, std::size_t begin, int count) { finishRun(volume + begin, count, scale, shift); });
}

} // namespace zv::algochain::regularization
