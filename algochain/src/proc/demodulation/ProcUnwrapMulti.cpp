#include "algochain/proc/demodulation/ProcUnwrapMulti.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceAllocator.h"

#include <cuda/GpuDefs.h>
#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <parallel/ThreadPoolFutures.h>
#include <zvtools/Exception.h>

#include <thrust/copy.h>
#include <thrust/execution_policy.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/sequence.h>
#include <thrust/sort.h>
#include <thrust/transform.h>

#include <cfloat>
#include <climits>
#include <cmath>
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

/// The curvature of every pixel; FLT_MAX on the outer frame.
struct PixelCurvature
{
    int rows;
    int cols;
    const float* phase;

    ZV_GPU_FN float operator()(int p) const
    {
        const int r = p / cols;
        const int c = p % cols;
        if (r >= rows || c >= cols || r == 0 || r == rows - 1 || c == 0 || c == cols - 1)
            return FLT_MAX;
        const float p0 = phase[p];
        auto at = [&](int dr, int dc) { return phase[p + dr * cols + dc]; };
        const float v = wrapPhase(at(-1, 0) - p0) - wrapPhase(p0 - at(1, 0));
        const float h = wrapPhase(at(0, -1) - p0) - wrapPhase(p0 - at(0, 1));
        const float d1 = wrapPhase(at(-1, -1) - p0) - wrapPhase(p0 - at(1, 1));
        const float d2 = wrapPhase(at(-1, 1) - p0) - wrapPhase(p0 - at(1, -1));
        return std::sqrt(h * h + v * v + d1 * d1 + d2 * d2);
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

/// The edges of one map in the order they join the tree, and the map's wrapped phase.
struct SortedEdges
{
    std::vector<int> order;
    std::vector<float> wrapped;
};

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

/// Spanning tree of the sorted edges, then integration from the root along it.
std::vector<float> unwrapOnHost(const SortedEdges& edges, int rows, int cols)
{
    // Which edges join two trees depends only on the sets, not on how they are represented, so
    // the tree is the same whatever the union and path rules; once it spans every pixel no
    // later edge can join anything. A tree edge is kept as a mark on its first pixel, towards
    // the right or downwards: a byte per pixel holds the whole tree.
    constexpr std::uint8_t RIGHT = 1;
    constexpr std::uint8_t DOWN = 2;
    constexpr std::uint8_t REACHED = 4;
    const int pixelCount = rows * cols;
    std::vector<int> parent(pixelCount, -1);
    std::vector<std::uint8_t> links(pixelCount, 0);
    std::size_t kept = 0;
    const std::size_t treeEdges = static_cast<std::size_t>(pixelCount) - 1;
    for (std::size_t e = 0; e < edges.order.size() && kept < treeEdges; ++e) {
        const EdgeEnds ends = edgeEnds(edges.order[e], rows, cols);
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
    const int root = edgeEnds(edges.order[0], rows, cols).first;

    // Each pixel takes its tree neighbour's value towards the root plus the wrapped step between
    // them: the value depends on the path alone, not on the order the tree is walked in. The last
    // pixel of a row has no edge to the right, so a mark never leads across a row's end.
    const std::vector<float>& wrapped = edges.wrapped;
    std::vector<float> result(pixelCount, 0.0f);
    result[root] = wrapped[root];
    links[root] |= REACHED;
    std::vector<int> pending;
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
    return result;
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

ProcUnwrapMulti::ProcUnwrapMulti(int rows, int cols)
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
    m_data = std::move(data);
}

ProcUnwrapMulti::~ProcUnwrapMulti() = default;

void ProcUnwrapMulti::applyImpl(std::vector<float*>* unwrapped, const std::vector<float*>* wrapped) const
{
    const ProcUnwrapMultiData& d = *m_data;
    if (unwrapped->size() < wrapped->size())
        zv::algochain::logAndThrow<std::out_of_range>(ZV_HERE, "Phase unwrapping: fewer output maps than input maps");
    if (wrapped->empty())
        return;

    // Phase 1, on the device: the edges of every map sorted by weight, copied to the host.
    std::vector<SortedEdges> sorted(wrapped->size());
    zv::checkThrust(__FILE__, __LINE__, [&] {
        zv::proc::cuda::DeviceVector<float> curvature(static_cast<std::size_t>(d.pixelCount));
        zv::proc::cuda::DeviceVector<float> weights(static_cast<std::size_t>(d.edgeCount));
        zv::proc::cuda::DeviceVector<int> order(static_cast<std::size_t>(d.edgeCount));
        const auto pixels = thrust::counting_iterator<int>(0);
        const auto edges = thrust::counting_iterator<int>(0);
        for (std::size_t i = 0; i < wrapped->size(); ++i) {
            const float* phase = (*wrapped)[i];
            thrust::transform(thrust::device, pixels, pixels + d.pixelCount, curvature.begin(),
                              PixelCurvature{d.rows, d.cols, phase});
            thrust::transform(
                thrust::device, edges, edges + d.edgeCount, weights.begin(),
                ProcUnwrap_EdgeQualityFunctor{d.rows, d.cols, thrust::raw_pointer_cast(curvature.data())});
            thrust::sequence(thrust::device, order.begin(), order.end());
            thrust::stable_sort_by_key(thrust::device, weights.begin(), weights.end(), order.begin());
            SortedEdges& sortedEdges = sorted[i];
            sortedEdges.order.resize(d.edgeCount);
            sortedEdges.wrapped.resize(d.pixelCount);
            thrust::copy(order.begin(), order.end(), sortedEdges.order.begin());
            thrust::copy(thrust::device_pointer_cast(phase), thrust::device_pointer_cast(phase) + d.pixelCount,
                         sortedEdges.wrapped.begin());
        }
    });

    // Phase 2, on the host: one task per map; a single map is unwrapped on the calling thread,
    // which may itself be one of many workers.
    std::vector<std::vector<float>> results(wrapped->size());
    if (sorted.size() == 1) {
        results[0] = unwrapOnHost(sorted[0], d.rows, d.cols);
    } else {
        zv::ThreadPoolFutures pool(zv::ThreadPoolFutures::defaultThreadCount());
        std::vector<std::future<std::vector<float>>> futures;
        futures.reserve(sorted.size());
        for (SortedEdges& edges : sorted)
            futures.push_back(
                pool.submit([&edges, rows = d.rows, cols = d.cols] { return unwrapOnHost(edges, rows, cols); }));
        for (std::size_t i = 0; i < futures.size(); ++i)
            results[i] = futures[i].get();
    }

    // Phase 3: every result reached the host before any output is written.
    for (std::size_t i = 0; i < results.size(); ++i)
        zv::errCheckFunc(
            cudaMemcpy(unwrapped->at(i), results[i].data(), results[i].size() * sizeof(float), cudaMemcpyHostToDevice),
            __FILE__, __LINE__, true);
}
