/*
 * Runs the voxel and spectrum passes of an iterative, sign-constrained regularisation as parallel
 * loops over fixed blocks. In Steps, start fills both buffers from a volume; then step, or measure
 * followed by advance, scales and clamps the current iterate, compares it with the last
 * constrained one and extrapolates, and finish applies a scale and a shift. Spectrum needs
 * setSupport first, then keep to store the measured samples, after which impose can run on one
 * spectrum after another. The Run functions hold the inner loops, and eachBlock hands out the
 * ranges.
 */
#include "RegularizationSteps.h"

#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceVectorWrapper.h"
#include "algochain/proc/math_basics/FastMath.h"

#include <foundation/CpuClones.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>

#include <cuda/Runtime.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zv::algochain::regularization {

namespace {

/// Voxels of one item of a pass: 32 KiB of each buffer, which the item's thread keeps in cache.
constexpr std::size_t BLOCK = 4096;
/// Rows of the spectrum of one item of its pass.
constexpr std::size_t ROWS = 8;

// Both comparisons fail on NaN, so it falls through to v. With low = 0 and high = infinity, -2
// becomes 0 and 3 stays 3.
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
        // Read in full before the writes, as iterate may be the same buffer as volume.
        const float2 v = volume[i];
        const float2 u =
            make_float2(clampPart(v.x, c.lowReal, c.highReal), clampPart(v.y, c.lowImaginary, c.highImaginary));
        iterate[i] = u;
        constrained[i] = u;
    }
}

// Works out the same move as stepRun but writes to neither buffer, so that advanceRun can still
// take its step from the same state.
ZV_CLONES_AVX2 Movement measureRun(const float2* current, const float2* constrained, int count, float scale,
                                   float limit, Clamp c)
{
    int moved = 0;
    // A float sum over one block only; Steps adds the blocks in double, so small moves are less
    // easily lost in a large total.
    float squared = 0.0f;
#pragma omp simd reduction(+ : moved, squared)
    for (int i = 0; i < count; ++i) {
        const float x = clampPart(scale * current[i].x, c.lowReal, c.highReal) - constrained[i].x;
        const float y = clampPart(scale * current[i].y, c.lowImaginary, c.highImaginary) - constrained[i].y;
        // The test is strict: a move exactly at the limit is not counted.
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
        // The old constrained value has to be taken before the loop overwrites it, as the
        // extrapolation needs the difference between the two.
        const float2 previous = constrained[i];
        // With the range [0, infinity), u = 0, previous = 1 and momentum = 0.5 give -0.5: the
        // extrapolated iterate may leave the range, while constrained holds the clamped 0.
        current[i] = make_float2(ux + momentum * (ux - previous.x), uy + momentum * (uy - previous.y));
        constrained[i] = make_float2(ux, uy);
    }
}

// The differences x and y serve both the measure and the extrapolation, so a single read of the
// buffers does the work of measureRun and advanceRun. constrained is overwritten last, after the
// move from its old value has been taken.
ZV_CLONES_AVX2 Movement stepRun(const float2* current, float2* constrained, float2* next, int count, float scale,
                                float limit, float momentum, Clamp c)
{
    int moved = 0;
    float squared = 0.0f;
#pragma omp simd reduction(+ : moved, squared)
    for (int i = 0; i < count; ++i) {
        const float ux = clampPart(scale * current[i].x, c.lowReal, c.highReal);
        const float uy = clampPart(scale * current[i].y, c.lowImaginary, c.highImaginary);
        const float x = ux - constrained[i].x;
        const float y = uy - constrained[i].y;
        moved += fastmath::modulus(x, y) > limit ? 1 : 0;
        squared += x * x + y * y;
        next[i] = make_float2(ux + momentum * x, uy + momentum * y);
        constrained[i] = make_float2(ux, uy);
    }
    return Movement{moved, static_cast<double>(squared)};
}

// Multiplies both parts of a sample by one real weight. A count of 0, which impose passes for an
// empty gap, does nothing.
ZV_CLONES_AVX2 void windowRun(float2* spectrum, const float* weights, int count)
{
#pragma omp simd
    for (int i = 0; i < count; ++i)
        spectrum[i] = make_float2(spectrum[i].x * weights[i], spectrum[i].y * weights[i]);
}

ZV_CLONES_AVX2 void zeroWindowRun(float2* spectrum, int count)
{
    // As the window's zero weights make them (a sample that is not finite stays not finite).
#pragma omp simd
    for (int i = 0; i < count; ++i)
        spectrum[i] = make_float2(spectrum[i].x * 0.0f, spectrum[i].y * 0.0f);
}

// No clamp follows, so the shift can carry a part past the bounds of the sign constraint.
ZV_CLONES_AVX2 void finishRun(float2* volume, int count, float scale, float2 shift)
{
#pragma omp simd
    for (int i = 0; i < count; ++i)
        volume[i] = make_float2(scale * volume[i].x + shift.x, scale * volume[i].y + shift.y);
}

/// The items of a pass: block b covers voxels [b * BLOCK, min(n, (b + 1) * BLOCK)).
template <class Work>
void eachBlock(std::size_t n, std::size_t blocks, std::size_t size, const Work& work)
{
    zv::checkThrust(__FILE__, __LINE__, [&] {
        thrust::for_each(thrust::device, thrust::counting_iterator<std::size_t>(0),
                         thrust::counting_iterator<std::size_t>(blocks), [=](std::size_t b) {
                             // blocks has to be n / size rounded up: n = 10000 with a size of 4096
                             // gives 3 blocks of 4096, 4096 and 1808 voxels. One block more would
                             // put begin past n, and the unsigned n - begin would wrap.
                             const std::size_t begin = b * size;
                             work(b, begin, static_cast<int>(std::min(size, n - begin)));
                         });
    });
}

template <class Work>
void eachBlock(std::size_t n, std::size_t blocks, const Work& work)
{
    eachBlock(n, blocks, BLOCK, work);
}

} // namespace

Clamp Clamp::of(bool nonPositivity, bool keepImaginary)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // The range is (-infinity, 0] with nonPositivity and [0, infinity) without; the infinite side
    // never clips.
    const float low = nonPositivity ? -infinity : 0.0f;
    const float high = nonPositivity ? 0.0f : infinity;
    // Equal bounds of 0 bring the imaginary part to 0 through the same clamp, so the loops need no
    // branch for this case.
    return keepImaginary ? Clamp{low, high, low, high} : Clamp{low, high, 0.0f, 0.0f};
}

// m_partials takes its length from m_blocks, which works because m_blocks is declared before it.
// For n = 0 there are no blocks, and the passes do nothing.
Steps::Steps(std::size_t n, Clamp clamp)
    : m_n(n), m_blocks((n + BLOCK - 1) / BLOCK), m_clamp(clamp), m_partials(new Movement[m_blocks])
{
}

Steps::~Steps() = default;

void Steps::start(float2* iterate, float2* constrained, const float2* volume) const
{
    // A local copy, so that the lambda captures the bounds themselves and not this.
    const Clamp c = m_clamp;
    eachBlock(m_n, m_blocks, [=](std::size_t, std::size_t begin, int count) {
        startRun(iterate + begin, constrained + begin, volume + begin, count, c);
    });
}

Movement Steps::measure(const float2* current, const float2* constrained, float scale, float limit) const
{
    const Clamp c = m_clamp;
    // measure and step share these partials although both are const, so two such calls on one
    // object must not overlap.
    Movement* partials = m_partials.get();
    eachBlock(m_n, m_blocks, [=](std::size_t b, std::size_t begin, int count) {
        // Each item assigns its own entry, which replaces the figure of an earlier pass, so the
        // array needs no reset.
        partials[b] = measureRun(current + begin, constrained + begin, count, scale, limit, c);
    });
    // for_each has returned by now, so the entries of all blocks are there to be added on the
    // calling thread.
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

// Sums its partials as measure does. constrained is updated in place, so a second call with the
// same finite current and scale would find no move at all. next has to be another buffer than
// current if current is to survive.
Movement Steps::step(const float2* current, float2* constrained, float2* next, float scale, float limit,
                     float momentum) const
{
    const Clamp c = m_clamp;
    Movement* partials = m_partials.get();
    eachBlock(m_n, m_blocks, [=](std::size_t b, std::size_t begin, int count) {
        partials[b] = stepRun(current + begin, constrained + begin, next + begin, count, scale, limit, momentum, c);
    });
    Movement all;
    for (std::size_t b = 0; b < m_blocks; ++b) {
        all.moved += partials[b].moved;
        all.squared += partials[b].squared;
    }
    return all;
}

void Steps::copy(float2* to, const float2* from) const
{
    // Blocks run in parallel and in no set order, so the two ranges must not overlap.
    eachBlock(m_n, m_blocks, [=](std::size_t, std::size_t begin, int count) {
        std::copy(from + begin, from + begin + count, to + begin);
    });
}

void Steps::finish(float2* volume, float scale, float2 shift) const
{
    eachBlock(m_n, m_blocks,
              [=](std::size_t, std::size_t begin, int count) { finishRun(volume + begin, count, scale, shift); });
}

// All offsets are int, which the bound on n in setSupport allows. runStart and keptStart have one
// entry more than there are rows, so that row + 1 is valid for the last row too.
struct Spectrum::Arrays
{
    // Per row of the spectrum (plane * rows + row): its runs [runStart[row], runStart[row + 1])
    // and the first of its kept samples.
    std::unique_ptr<DeviceVectorWrapper<int>> runStart;
    std::unique_ptr<DeviceVectorWrapper<int>> keptStart;
    // Per run: its first column and the column after it.
    std::unique_ptr<DeviceVectorWrapper<int>> runBegin;
    std::unique_ptr<DeviceVectorWrapper<int>> runEnd;
    // Per plane the first weight of its window plane in planes, -1 for a plane of zeros.
    std::unique_ptr<DeviceVectorWrapper<int>> planeOf;
    std::unique_ptr<DeviceVectorWrapper<float>> planes;
    // The measured samples inside the support, packed row after row and run after run without
    // gaps.
    std::unique_ptr<DeviceVectorWrapper<float2>> kept;
};

Spectrum::Spectrum(const std::array<int, 3>& dims) : m_dims(dims) {}

Spectrum::~Spectrum() = default;

void Spectrum::setSupport(const unsigned char* mask, const float* weights, std::uint64_t generation)
{
    // Testing m_arrays as well makes the first call build even when its generation equals the
    // initial 0.
    if (m_arrays && generation == m_generation)
        return;
    const auto [depth, rows, cols] = m_dims;
    const std::size_t plane = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    const std::size_t n = plane * static_cast<std::size_t>(depth);
    // The run, sample and plane offsets below are stored as int, and none of them exceeds n.
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::length_error("The regularisation's volume has too many voxels");
    // Dropped first, so that a failed rebuild leaves nothing stale behind.
    m_arrays.reset();
    std::vector<unsigned char> inside(n);
    zv::errCheckFunc(cudaMemcpy(inside.data(), mask, n, cudaMemcpyDeviceToHost), __FILE__, __LINE__, true);
    std::vector<int> runStart{0};
    std::vector<int> keptStart{0};
    std::vector<int> runBegin;
    std::vector<int> runEnd;
    std::size_t kept = 0;
    runStart.reserve(static_cast<std::size_t>(depth) * rows + 1);
    keptStart.reserve(static_cast<std::size_t>(depth) * rows + 1);
    for (std::size_t row = 0; row < static_cast<std::size_t>(depth) * rows; ++row) {
        const unsigned char* line = inside.data() + row * cols;
        // A row 0 0 1 1 0 1 0 0 gives the runs [2, 4) and [5, 6), which adds 2 to the run count
        // and 3 to the kept count. Any value other than 0 counts as inside, and a run ends with
        // its row at the latest.
        for (int c = 0; c < cols;) {
            if (line[c] == 0) {
                ++c;
                continue;
            }
            const int begin = c;
            while (c < cols && line[c] != 0)
                ++c;
            runBegin.push_back(begin);
            runEnd.push_back(c);
            kept += static_cast<std::size_t>(c - begin);
        }
        // Pushed for rows without a run too: such a row repeats the last offset and so gets an
        // empty range.
        runStart.push_back(static_cast<int>(runBegin.size()));
        keptStart.push_back(static_cast<int>(kept));
    }
    std::vector<int> planeOf(static_cast<std::size_t>(depth), -1);
    std::vector<float> planes;
    std::vector<float> current(plane);
    for (int z = 0; z < depth; ++z) {
        zv::errCheckFunc(cudaMemcpy(current.data(), weights + z * plane, plane * sizeof(float), cudaMemcpyDeviceToHost),
                         __FILE__, __LINE__, true);
        // Zeros as the bits of +0 only: a -0 weight would turn a sample's signs.
        if (std::all_of(current.begin(), current.end(), [](float w) { return std::signbit(w) == false && w == 0.0f; }))
            continue;
        // Compared with the last stored plane only, so the planes A, A, B, A store three. Zero
        // planes are not stored and do not break the sharing between equal planes on either side
        // of them. The comparison is by bits, which tells -0 from +0.
        if (!planes.empty()
            && std::equal(current.begin(), current.end(), planes.end() - plane, planes.end(),
                          [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; })) {
            planeOf[z] = static_cast<int>(planes.size() - plane);
            continue;
        }
        planeOf[z] = static_cast<int>(planes.size());
        planes.insert(planes.end(), current.begin(), current.end());
    }
    auto arrays = std::make_unique<Arrays>();
    arrays->runStart = std::make_unique<DeviceVectorWrapper<int>>(runStart);
    arrays->keptStart = std::make_unique<DeviceVectorWrapper<int>>(keptStart);
    // An empty list is replaced by one filler element that is never read: without runs each row's
    // range is empty, and without stored planes each planeOf entry is -1.
    arrays->runBegin = std::make_unique<DeviceVectorWrapper<int>>(runBegin.empty() ? std::vector<int>{0} : runBegin);
    arrays->runEnd = std::make_unique<DeviceVectorWrapper<int>>(runEnd.empty() ? std::vector<int>{0} : runEnd);
    arrays->planeOf = std::make_unique<DeviceVectorWrapper<int>>(planeOf);
    arrays->planes = std::make_unique<DeviceVectorWrapper<float>>(planes.empty() ? std::vector<float>{0.0f} : planes);
    arrays->kept = std::make_unique<DeviceVectorWrapper<float2>>(std::max<std::size_t>(kept, 1));
    // Set only once the new arrays are complete. Their kept buffer is new as well, so keep has to
    // run again before the next impose.
    m_arrays = std::move(arrays);
    m_generation = generation;
}

void Spectrum::keep(const float2* measured)
{
    // Without a support there is no layout to pack the samples by, so setSupport has to come
    // first.
    if (!m_arrays)
        throw std::logic_error("The regularisation's spectrum has no support");
    const int* runStart = m_arrays->runStart->data();
    const int* keptStart = m_arrays->keptStart->data();
    const int* runBegin = m_arrays->runBegin->data();
    const int* runEnd = m_arrays->runEnd->data();
    float2* kept = m_arrays->kept->data();
    const int cols = m_dims[2];
    const std::size_t rows = static_cast<std::size_t>(m_dims[0]) * static_cast<std::size_t>(m_dims[1]);
    eachBlock(rows, (rows + ROWS - 1) / ROWS, ROWS, [=](std::size_t, std::size_t first, int count) {
        for (std::size_t row = first; row < first + static_cast<std::size_t>(count); ++row) {
            const float2* line = measured + row * cols;
            // keptStart gives each row its own stretch of kept, so the rows can be written in
            // parallel and in any order.
            float2* to = kept + keptStart[row];
            // std::copy returns the end of what it wrote, which is where the row's next run goes.
            for (int r = runStart[row]; r < runStart[row + 1]; ++r)
                to = std::copy(line + runBegin[r], line + runEnd[r], to);
        }
    });
}

// Rewrites each row in place from left to right, taking the gaps and the runs in turn. With 8
// columns and the runs [2, 4) and [5, 6), columns 0-1, 4 and 6-7 are windowed, while 2-3 and 5 get
// kept samples.
void Spectrum::impose(float2* spectrum) const
{
    if (!m_arrays)
        throw std::logic_error("The regularisation's spectrum has no support");
    const int* runStart = m_arrays->runStart->data();
    const int* keptStart = m_arrays->keptStart->data();
    const int* runBegin = m_arrays->runBegin->data();
    const int* runEnd = m_arrays->runEnd->data();
    const int* planeOf = m_arrays->planeOf->data();
    const float* planes = m_arrays->planes->data();
    const float2* kept = m_arrays->kept->data();
    const int rowsPerPlane = m_dims[1];
    const int cols = m_dims[2];
    const std::size_t rows = static_cast<std::size_t>(m_dims[0]) * static_cast<std::size_t>(rowsPerPlane);
    eachBlock(rows, (rows + ROWS - 1) / ROWS, ROWS, [=](std::size_t, std::size_t first, int count) {
        for (std::size_t row = first; row < first + static_cast<std::size_t>(count); ++row) {
            float2* line = spectrum + row * cols;
            // With 100 rows per plane, row 250 is row 50 of plane 2. Planes with equal windows may
            // share a start, and -1 leaves no weights to point at.
            const int planeStart = planeOf[row / rowsPerPlane];
            const float* weights =
                planeStart < 0 ? nullptr : planes + planeStart + static_cast<std::size_t>(row % rowsPerPlane) * cols;
            const float2* from = kept + keptStart[row];
            int c = 0;
            // Covers the columns from c up to end, so c has to be moved past each run before the
            // next call.
            const auto windowed = [&](int end) {
                if (weights != nullptr)
                    windowRun(line + c, weights + c, end - c);
                else
                    zeroWindowRun(line + c, end - c);
            };
            for (int r = runStart[row]; r < runStart[row + 1]; ++r) {
                windowed(runBegin[r]);
                std::copy(from, from + (runEnd[r] - runBegin[r]), line + runBegin[r]);
                // Steps through kept in the order in which keep packed it; both have to walk the
                // runs alike.
                from += runEnd[r] - runBegin[r];
                c = runEnd[r];
            }
            // The columns after the last run, or the whole row if it has no run.
            windowed(cols);
        }
    });
}

} // namespace zv::algochain::regularization
