#include "algochain/proc/demodulation/ProcUnwrapMulti.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceAllocator.h"
#include "algochain/proc/numeric/StableRadixSort.h"

#include <cuda/GpuDefs.h>
#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <parallel/ThreadPoolFutures.h>
#include <zvtools/Exception.h>

#include <thrust/copy.h>
#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <utility>

struct ProcUnwrapMultiData
{
    int rows = 0;
    int cols = 0;
    int pixelCount = 0;
    int edgeCount = 0;
    /// Every edge as its first pixel times two, plus one when it runs downwards: what the sort
    /// carries, so that the tree reads an edge's ends without dividing.
    std::vector<int> packedEdges;
};

namespace {

constexpr float PI = 3.1415927f;
constexpr float TWO_PI = 6.2831855f;

ZV_GPU_INLINE float wrapPhase(float x)
{
    const float s = x > 0 ? PI : -PI;
    const float y = x + s;
    // Differences of wrapped phases stay within two turns, where the remainder is y itself or
    // one turn less, exactly (Sterbenz): fmod, far slower, is needed only beyond.
    if (y > -TWO_PI && y < TWO_PI)
        return y - s;
    if (y >= TWO_PI && y < 2.0f * TWO_PI)
        return (y - TWO_PI) - s;
    if (y <= -TWO_PI && y > -2.0f * TWO_PI)
        return (y + TWO_PI) - s;
    return std::fmod(y, TWO_PI) - s;
}

/// wrapPhase(x) for x within two turns of the wrapped range, by selection instead of branches so
/// that a row's pixels are worked out side by side: y - 0 is y and y - (-2 pi) is y + 2 pi,
/// exactly. slow is set where x lies beyond (or is NaN), where wrapPhase itself must be used.
ZV_GPU_INLINE float wrapPhaseNear(float x, int& slow)
{
    const float s = x > 0 ? PI : -PI;
    const float y = x + s;
    slow |= y < 2.0f * TWO_PI ? 0 : 1;
    slow |= y > -2.0f * TWO_PI ? 0 : 1;
    // At most one of the two turns is not zero.
    const float turn = (y >= TWO_PI ? TWO_PI : 0.0f) + (y <= -TWO_PI ? -TWO_PI : 0.0f);
    return (y - turn) - s;
}

/// The curvature of every pixel, a row at a time so that no pixel divides for its position;
/// FLT_MAX on the outer frame.
struct RowCurvature
{
    int rows;
    int cols;
    const float* phase;
    float* curvature;

    ZV_GPU_FN void operator()(int r) const
    {
        float* out = curvature + static_cast<std::ptrdiff_t>(r) * cols;
        if (r == 0 || r == rows - 1) {
            for (int c = 0; c < cols; ++c)
                out[c] = FLT_MAX;
            return;
        }
        const float* up = phase + static_cast<std::ptrdiff_t>(r - 1) * cols;
        const float* row = up + cols;
        const float* down = row + cols;
        out[0] = FLT_MAX;
        out[cols - 1] = FLT_MAX;
        // Wrapped maps give differences within two turns: the row is worked out side by side,
        // and again one pixel at a time only when a difference lies beyond.
        int slow = 0;
#pragma omp simd reduction(| : slow)
        for (int c = 1; c < cols - 1; ++c) {
            const float p0 = row[c];
            const float v = wrapPhaseNear(up[c] - p0, slow) - wrapPhaseNear(p0 - down[c], slow);
            const float h = wrapPhaseNear(row[c - 1] - p0, slow) - wrapPhaseNear(p0 - row[c + 1], slow);
            const float d1 = wrapPhaseNear(up[c - 1] - p0, slow) - wrapPhaseNear(p0 - down[c + 1], slow);
            const float d2 = wrapPhaseNear(up[c + 1] - p0, slow) - wrapPhaseNear(p0 - down[c - 1], slow);
            out[c] = h * h + v * v + d1 * d1 + d2 * d2;
        }
        // The roots apart: the square root's error reporting would keep the loop above from
        // running side by side.
        for (int c = 1; c < cols - 1; ++c)
            out[c] = std::sqrt(out[c]);
        if (slow == 0)
            return;
        for (int c = 1; c < cols - 1; ++c) {
            const float p0 = row[c];
            const float v = wrapPhase(up[c] - p0) - wrapPhase(p0 - down[c]);
            const float h = wrapPhase(row[c - 1] - p0) - wrapPhase(p0 - row[c + 1]);
            const float d1 = wrapPhase(up[c - 1] - p0) - wrapPhase(p0 - down[c + 1]);
            const float d2 = wrapPhase(up[c + 1] - p0) - wrapPhase(p0 - down[c - 1]);
            out[c] = std::sqrt(h * h + v * v + d1 * d1 + d2 * d2);
        }
    }
};

/// The two pixels of edge e and its direction: horizontal edges come first, column by column
/// (edge c * rows + r joins (r, c) to (r, c + 1)), then vertical ones row by row (edge
/// rows * (cols - 1) + r * cols + c joins (r, c) to (r + 1, c)).
struct EdgeEnds
{
    int first;
    int second;
    bool horizontal;
};

ZV_GPU_INLINE EdgeEnds edgeEnds(int e, int rows, int cols)
{
    const int horizontalEdges = rows * (cols - 1);
    if (e < horizontalEdges) {
        const int first = (e % rows) * cols + e / rows;
        return {first, first + 1, true};
    }
    const int first = e - horizontalEdges;
    return {first, first + cols, false};
}

/// The weight of an edge: the sum of its ends' curvatures, FLT_MAX when not finite.
struct ProcUnwrap_EdgeQualityFunctor
{
    int rows;
    int cols;
    const float* curvature;

    ZV_GPU_FN float operator()(int e) const
    {
        const EdgeEnds ends = edgeEnds(e, rows, cols);
        const float w = curvature[ends.first] + curvature[ends.second];
        return std::isfinite(w) ? w : FLT_MAX;
    }
};

/// The edges of one map in the order they join the tree (packed as in ProcUnwrapMultiData), and
/// the map's wrapped phase.
struct SortedEdges
{
    std::vector<int> order;
    std::vector<float> wrapped;
};

/// The host buffers of the tree and the integration of one map at a time.
struct TreeBuffers
{
    std::vector<int> parent;
    std::vector<std::uint8_t> links;
    std::vector<int> pending;
    std::vector<float> result;
};

EdgeEnds unpackEdge(int packed, int cols)
{
    const int first = packed >> 1;
    const bool down = (packed & 1) != 0;
    return {first, first + (down ? cols : 1), !down};
}

/// The root of p's set, halving the path on the way. A root holds minus its set's size.
int findRoot(std::vector<int>& parent, int p)
{
    while (parent[p] >= 0) {
        const int up = parent[p];
        if (parent[up] < 0)
            return up;
        parent[p] = parent[up];
        p = parent[up];
    }
    return p;
}

/// Spanning tree of the sorted edges, then integration from the root along it, into
/// buffers.result.
void unwrapOnHost(const SortedEdges& edges, int rows, int cols, TreeBuffers& buffers)
{
    // Which edges join two trees depends only on the sets, not on how they are represented, so
    // the tree is the same whatever the union and path rules; once it spans every pixel no
    // later edge can join anything. A tree edge is kept as a mark on its first pixel, towards
    // the right or downwards: a byte per pixel holds the whole tree.
    constexpr std::uint8_t RIGHT = 1;
    constexpr std::uint8_t DOWN = 2;
    constexpr std::uint8_t REACHED = 4;
    const int pixelCount = rows * cols;
    std::vector<int>& parent = buffers.parent;
    std::vector<std::uint8_t>& links = buffers.links;
    parent.assign(static_cast<std::size_t>(pixelCount), -1);
    links.assign(static_cast<std::size_t>(pixelCount), 0);
    std::size_t kept = 0;
    const std::size_t treeEdges = static_cast<std::size_t>(pixelCount) - 1;
    // The sorted edges reach the pixels in no particular order: the sets of the edges a few steps
    // ahead are fetched while the current ones are joined.
    constexpr std::size_t AHEAD = 16;
    const std::size_t edgeCount = edges.order.size();
    for (std::size_t e = 0; e < edgeCount && kept < treeEdges; ++e) {
        if (e + AHEAD < edgeCount) {
            const EdgeEnds ahead = unpackEdge(edges.order[e + AHEAD], cols);
            __builtin_prefetch(&parent[static_cast<std::size_t>(ahead.first)]);
            __builtin_prefetch(&parent[static_cast<std::size_t>(ahead.second)]);
        }
        const EdgeEnds ends = unpackEdge(edges.order[e], cols);
        int ra = findRoot(parent, ends.first);
        int rb = findRoot(parent, ends.second);
        if (ra == rb)
            continue;
        // The smaller set joins the larger one.
        if (parent[ra] > parent[rb])
            std::swap(ra, rb);
        parent[ra] += parent[rb];
        parent[rb] = ra;
        links[ends.first] |= ends.horizontal ? RIGHT : DOWN;
        ++kept;
    }
    // The most reliable edge always joins two trees: its first pixel is the root.
    const int root = unpackEdge(edges.order[0], cols).first;

    // Each pixel takes its tree neighbour's value towards the root plus the wrapped step between
    // them: the value depends on the path alone, not on the order the tree is walked in. The last
    // pixel of a row has no edge to the right, so a mark never leads across a row's end.
    const std::vector<float>& wrapped = edges.wrapped;
    // Every pixel is reached: the tree spans the map.
    std::vector<float>& result = buffers.result;
    result.resize(static_cast<std::size_t>(pixelCount));
    result[root] = wrapped[root];
    links[root] |= REACHED;
    std::vector<int>& pending = buffers.pending;
    pending.clear();
    pending.reserve(static_cast<std::size_t>(pixelCount));
    pending.push_back(root);
    while (!pending.empty()) {
        const int c = pending.back();
        pending.pop_back();
        const auto reach = [&](int h) {
            if ((links[h] & REACHED) != 0)
                return;
            links[h] |= REACHED;
            result[h] = result[c] + wrapPhase(wrapped[h] - wrapped[c]);
            pending.push_back(h);
        };
        if ((links[c] & RIGHT) != 0)
            reach(c + 1);
        if ((links[c] & DOWN) != 0)
            reach(c + cols);
        if (c > 0 && (links[c - 1] & RIGHT) != 0)
            reach(c - 1);
        if (c >= cols && (links[c - cols] & DOWN) != 0)
            reach(c - cols);
    }
}

[[noreturn]] void refuse(int line, const std::string& message)
{
    zv::algochain::logAndThrow<zv::LogicError>(zv::logger::sourceName(__FILE__), line, message);
}

} // namespace

float ProcUnwrapMulti::wrap(float x)
{
    return wrapPhase(x);
}

ProcUnwrapMulti::ProcUnwrapMulti(int rows, int cols) : m_work(std::make_unique<Work>())
{
    if (rows < 2 || cols < 2)
        refuse(__LINE__, "Phase unwrapping needs maps of at least 2 rows and 2 columns");
    if (static_cast<long long>(rows) * cols > INT_MAX / 2)
        refuse(__LINE__, "Phase unwrapping needs maps of fewer than 2^30 pixels");
    auto data = std::make_shared<ProcUnwrapMultiData>();
    data->rows = rows;
    data->cols = cols;
    data->pixelCount = rows * cols;
    data->edgeCount = rows * (cols - 1) + cols * (rows - 1);
    data->packedEdges.resize(static_cast<std::size_t>(data->edgeCount));
    for (int e = 0; e < data->edgeCount; ++e) {
        const EdgeEnds ends = edgeEnds(e, rows, cols);
        data->packedEdges[static_cast<std::size_t>(e)] = 2 * ends.first + (ends.horizontal ? 0 : 1);
    }
    m_data = std::move(data);
}

/// The buffers of one object's calls, kept from one call to the next.
struct ProcUnwrapMulti::Work
{
    zv::proc::cuda::DeviceVector<float> curvature;
    zv::proc::cuda::DeviceVector<float> weights;
    std::vector<float> hostWeights;
    zv::algochain::StableRadixSortBuffers sort;
    SortedEdges single;
    TreeBuffers tree;
};

ProcUnwrapMulti::ProcUnwrapMulti(const ProcUnwrapMulti& other) : m_data(other.m_data), m_work(std::make_unique<Work>())
{
}

ProcUnwrapMulti& ProcUnwrapMulti::operator=(const ProcUnwrapMulti& other)
{
    m_data = other.m_data;
    return *this;
}

ProcUnwrapMulti::~ProcUnwrapMulti() = default;

void ProcUnwrapMulti::applyImpl(std::vector<float*>* unwrapped, const std::vector<float*>* wrapped) const
{
    const ProcUnwrapMultiData& d = *m_data;
    if (unwrapped->size() < wrapped->size())
        zv::algochain::logAndThrow<std::out_of_range>(ZV_HERE, "Phase unwrapping: fewer output maps than input maps");
    if (wrapped->empty())
        return;

    // Phase 1, on the device: the edge weights of every map; on the host, their stable sort. The
    // weights are never negative zero nor NaN (sums of non-negative curvatures, FLT_MAX when not
    // finite), so the sort's order of their bits is their order by value.
    Work& work = *m_work;
    const auto edgeCount = static_cast<std::size_t>(d.edgeCount);
    const auto pixelCount = static_cast<std::size_t>(d.pixelCount);
    std::vector<SortedEdges> many(wrapped->size() == 1 ? 0 : wrapped->size());
    const auto sortedOf = [&](std::size_t i) -> SortedEdges& { return many.empty() ? work.single : many[i]; };
    zv::checkThrust(__FILE__, __LINE__, [&] {
        work.curvature.resize(pixelCount);
        work.weights.resize(edgeCount);
        work.hostWeights.resize(edgeCount);
        const auto rowIndices = thrust::counting_iterator<int>(0);
        const auto edges = thrust::counting_iterator<int>(0);
        for (std::size_t i = 0; i < wrapped->size(); ++i) {
            const float* phase = (*wrapped)[i];
            thrust::for_each(thrust::device, rowIndices, rowIndices + d.rows,
                             RowCurvature{d.rows, d.cols, phase, thrust::raw_pointer_cast(work.curvature.data())});
            thrust::transform(
                thrust::device, edges, edges + d.edgeCount, work.weights.begin(),
                ProcUnwrap_EdgeQualityFunctor{d.rows, d.cols, thrust::raw_pointer_cast(work.curvature.data())});
            thrust::copy(work.weights.begin(), work.weights.end(), work.hostWeights.begin());
            SortedEdges& sortedEdges = sortedOf(i);
            sortedEdges.order.resize(edgeCount);
            sortedEdges.wrapped.resize(pixelCount);
            zv::algochain::stableRadixSortByKey(work.hostWeights.data(), d.packedEdges.data(), edgeCount,
                                                sortedEdges.order.data(), work.sort);
            thrust::copy(thrust::device_pointer_cast(phase), thrust::device_pointer_cast(phase) + d.pixelCount,
                         sortedEdges.wrapped.begin());
        }
    });

    // Phase 2, on the host: one task per map; a single map is unwrapped on the calling thread,
    // which may itself be one of many workers, in the object's own buffers.
    std::vector<TreeBuffers> trees(many.size());
    if (many.empty()) {
        unwrapOnHost(work.single, d.rows, d.cols, work.tree);
    } else {
        zv::ThreadPoolFutures pool(zv::ThreadPoolFutures::defaultThreadCount());
        std::vector<std::future<void>> futures;
        futures.reserve(many.size());
        for (std::size_t i = 0; i < many.size(); ++i)
            futures.push_back(
                pool.submit([&, i, rows = d.rows, cols = d.cols] { unwrapOnHost(many[i], rows, cols, trees[i]); }));
        for (auto& future : futures)
            future.get();
    }
    const auto resultOf = [&](std::size_t i) -> const std::vector<float>& {
        return many.empty() ? work.tree.result : trees[i].result;
    };

    // Phase 3: every result reached the host before any output is written.
    for (std::size_t i = 0; i < wrapped->size(); ++i)
        zv::errCheckFunc(
            cudaMemcpy(unwrapped->at(i), resultOf(i).data(), pixelCount * sizeof(float), cudaMemcpyHostToDevice),
            __FILE__, __LINE__, true);
}
