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

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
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

    ZV_GPU_FN void operator()(int r) const { row(r, curvature + static_cast<std::ptrdiff_t>(r) * cols); }

    /// Row r's curvature into out.
    ZV_GPU_FN void row(int r, float* out) const
    {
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
ZV_GPU_INLINE float edgeWeight(float a, float b)
{
    const float w = a + b;
    return std::isfinite(w) ? w : FLT_MAX;
}

/// The edge weights in edge order (see edgeEnds), one line of edges per item: items 0 .. cols - 2
/// are the columns of horizontal edges, the rest the rows of vertical ones. No edge divides for
/// its position.
struct EdgeWeightLines
{
    int rows;
    int cols;
    const float* curvature;
    float* weights;

    ZV_GPU_FN void operator()(int k) const
    {
        if (k < cols - 1) {
            // Column k's edges are consecutive; a column's pixels lie a row apart.
            float* out = weights + static_cast<std::ptrdiff_t>(k) * rows;
            const float* left = curvature + k;
            for (int r = 0; r < rows; ++r)
                out[r] = edgeWeight(left[static_cast<std::ptrdiff_t>(r) * cols],
                                    left[static_cast<std::ptrdiff_t>(r) * cols + 1]);
            return;
        }
        const int r = k - (cols - 1);
        float* out = weights + static_cast<std::ptrdiff_t>(rows) * (cols - 1) + static_cast<std::ptrdiff_t>(r) * cols;
        const float* up = curvature + static_cast<std::ptrdiff_t>(r) * cols;
        const float* down = up + cols;
#pragma omp simd
        for (int c = 0; c < cols; ++c)
            out[c] = edgeWeight(up[c], down[c]);
    }
};

/// The host buffers of the tree and the integration of one map at a time.
struct TreeBuffers
{
    /// A pixel reached by the integration and waiting for its neighbours: its wrapped and its
    /// integrated value come along, so that the map may be integrated in place.
    struct Reached
    {
        int pixel;
        float wrapped;
        float unwrapped;
    };

    std::vector<int> parent;
    std::vector<std::uint8_t> links;
    /// Room for every pixel, of which the walk uses as much as its deepest branching needs:
    /// never filled in advance, so that only those pages are touched.
    std::unique_ptr<Reached[]> pending;
    std::size_t pendingCapacity = 0;
    std::vector<float> result;
};

/// The buffers one worker of many maps unwraps its maps in, one map after the other.
struct MapWork
{
    std::vector<float> band;
    std::vector<float> weights;
    zv::algochain::StableRadixSortBuffers sort;
    TreeBuffers tree;
};

EdgeEnds unpackEdge(int packed, int cols)
{
    const int first = packed >> 1;
    const bool down = (packed & 1) != 0;
    return {first, first + (down ? cols : 1), !down};
}

/// The root of p's set, halving the path on the way. A root holds minus its set's size.
inline int findRoot(int* parent, int p)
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

/// Kruskal's spanning tree of a map, from its edges handed over in sorted order, then the
/// integration from the root along it, from wrapped into unwrapped (the same map or one apart
/// from it).
class SpanningTree
{
public:
    SpanningTree(int rows, int cols, TreeBuffers& buffers)
        : m_cols(cols), m_pixelCount(rows * cols), m_treeEdges(static_cast<std::size_t>(rows) * cols - 1),
          m_buffers(buffers)
    {
        buffers.parent.assign(static_cast<std::size_t>(m_pixelCount), -1);
        buffers.links.assign(static_cast<std::size_t>(m_pixelCount), 0);
    }

    /// Joins the next sorted edges (packed as in ProcUnwrapMultiData); false once the tree spans
    /// every pixel, when no later edge can join anything.
    bool join(const int* edges, std::size_t count)
    {
        // Which edges join two trees depends only on the sets, not on how they are represented,
        // so the tree is the same whatever the union and path rules. A tree edge is kept as a mark
        // on its first pixel, towards the right or downwards: a byte per pixel holds the whole tree.
        if (m_root < 0 && count > 0) {
            // The most reliable edge always joins two trees: its first pixel is the root.
            m_root = unpackEdge(edges[0], m_cols).first;
        }
        int* parent = m_buffers.parent.data();
        std::uint8_t* links = m_buffers.links.data();
        // The sorted edges reach the pixels in no particular order: the sets of the edges a few
        // steps ahead are fetched while the current ones are joined.
        constexpr std::size_t AHEAD = 16;
        for (std::size_t e = 0; e < count && m_kept < m_treeEdges; ++e) {
            if (e + AHEAD < count) {
                const EdgeEnds ahead = unpackEdge(edges[e + AHEAD], m_cols);
                __builtin_prefetch(parent + ahead.first);
                __builtin_prefetch(parent + ahead.second);
            }
            const EdgeEnds ends = unpackEdge(edges[e], m_cols);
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
            ++m_kept;
        }
        return m_kept < m_treeEdges;
    }

    /// Once every edge is joined (or the tree spans the map): each pixel takes its tree
    /// neighbour's value towards the root plus the wrapped step between them.
    void integrate(const float* wrapped, float* unwrapped)
    {
        // The value depends on the path alone, not on the order the tree is walked in. The last
        // pixel of a row has no edge to the right, so a mark never leads across a row's end. A
        // pixel's wrapped value is read before its integrated one is written, and is carried
        // along from there: once written, a pixel is read no more. Every pixel is reached: the
        // tree spans the map. Each pixel is reached once: a stack of one entry per pixel never
        // overflows.
        TreeBuffers& buffers = m_buffers;
        if (buffers.pendingCapacity < static_cast<std::size_t>(m_pixelCount)) {
            buffers.pending.reset();
            buffers.pending = std::make_unique_for_overwrite<TreeBuffers::Reached[]>(m_pixelCount);
            buffers.pendingCapacity = static_cast<std::size_t>(m_pixelCount);
        }
        std::uint8_t* links = buffers.links.data();
        TreeBuffers::Reached* pending = buffers.pending.get();
        const int cols = m_cols;
        std::size_t top = 0;
        const float rootValue = wrapped[m_root];
        unwrapped[m_root] = rootValue;
        links[m_root] |= REACHED;
        pending[top++] = {m_root, rootValue, rootValue};
        while (top > 0) {
            const TreeBuffers::Reached c = pending[--top];
            const auto reach = [&](int h) __attribute__((always_inline))
            {
                if ((links[h] & REACHED) != 0)
                    return;
                links[h] |= REACHED;
                const float w = wrapped[h];
                const float u = c.unwrapped + wrapPhase(w - c.wrapped);
                unwrapped[h] = u;
                pending[top++] = {h, w, u};
            };
            const int p = c.pixel;
            if ((links[p] & RIGHT) != 0)
                reach(p + 1);
            if ((links[p] & DOWN) != 0)
                reach(p + cols);
            if (p > 0 && (links[p - 1] & RIGHT) != 0)
                reach(p - 1);
            if (p >= cols && (links[p - cols] & DOWN) != 0)
                reach(p - cols);
        }
    }

private:
    static constexpr std::uint8_t RIGHT = 1;
    static constexpr std::uint8_t DOWN = 2;
    static constexpr std::uint8_t REACHED = 4;

    int m_cols;
    int m_pixelCount;
    std::size_t m_treeEdges;
    TreeBuffers& m_buffers;
    std::size_t m_kept = 0;
    int m_root = -1;
};

/// The edges sorted by weight (see StableRadixSort.h) straight into the spanning tree, a run at a
/// time while the run is in cache; the sort stops once the tree spans the map. The weights are
/// never negative zero nor NaN (sums of non-negative curvatures, FLT_MAX when not finite), so the
/// sort's order of their bits is their order by value.
void sortedIntoTree(const ProcUnwrapMultiData& d, const float* weights, zv::algochain::StableRadixSortBuffers& sort,
                    SpanningTree& tree)
{
    zv::algochain::stableRadixSortByKeyInRuns(
        weights, d.packedEdges.data(), static_cast<std::size_t>(d.edgeCount), sort,
        [&tree](const int* edges, std::size_t count) { return tree.join(edges, count); });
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
    zv::algochain::StableRadixSortBuffers sort;
    /// The input map's copy when it cannot be integrated in place.
    std::vector<float> wrapped;
    TreeBuffers tree;
    /// The buffers of the workers of many maps, one per worker, made by the first such call: a
    /// later call writes into pages already there instead of faulting in a map's work space for
    /// every worker again.
    std::vector<MapWork> workers;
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

namespace {

/// Whether two maps of bytes bytes each share any byte.
bool overlap(const float* a, const float* b, std::uintptr_t bytes)
{
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + bytes && y < x + bytes;
}

/// The edge weights of one map on the calling thread, as RowCurvature and EdgeWeightLines give
/// them, from the curvature of a band of rows at a time instead of the whole map's: a band's
/// horizontal edges fill whole cache lines of their columns, and the curvature stays in cache.
/// band holds EDGE_BAND + 1 rows.
constexpr int EDGE_BAND = 16;

void edgeWeightsOnThread(const ProcUnwrapMultiData& d, const float* wrapped, float* weights, float* band)
{
    const int rows = d.rows;
    const int cols = d.cols;
    const RowCurvature curvature{rows, cols, wrapped, nullptr};
    float* vertical = weights + static_cast<std::ptrdiff_t>(rows) * (cols - 1);
    // Row first of the band is its first row of edges; the curvature of the row after its last
    // comes along for the vertical edges, and starts the next band.
    curvature.row(0, band);
    for (int first = 0; first < rows; first += EDGE_BAND) {
        const int count = std::min(EDGE_BAND, rows - first);
        const int below = std::min(count, rows - 1 - first);
        for (int i = 1; i <= below; ++i)
            curvature.row(first + i, band + static_cast<std::ptrdiff_t>(i) * cols);
        for (int c = 0; c < cols - 1; ++c) {
            float* out = weights + static_cast<std::ptrdiff_t>(c) * rows + first;
            for (int i = 0; i < count; ++i) {
                const float* row = band + static_cast<std::ptrdiff_t>(i) * cols;
                out[i] = edgeWeight(row[c], row[c + 1]);
            }
        }
        for (int i = 0; i < below; ++i) {
            const float* up = band + static_cast<std::ptrdiff_t>(i) * cols;
            const float* down = up + cols;
            float* out = vertical + static_cast<std::ptrdiff_t>(first + i) * cols;
#pragma omp simd
            for (int c = 0; c < cols; ++c)
                out[c] = edgeWeight(up[c], down[c]);
        }
        if (below == count)
            std::copy_n(band + static_cast<std::ptrdiff_t>(count) * cols, cols, band);
    }
}

/// One map's whole work on the calling thread: the same steps as the device passes, a band of rows
/// at a time, then the sort into the tree and the integration from wrapped into unwrapped.
void unwrapMapOnThread(const ProcUnwrapMultiData& d, const float* wrapped, float* unwrapped, MapWork& work)
{
    work.band.resize(static_cast<std::size_t>(EDGE_BAND + 1) * static_cast<std::size_t>(d.cols));
    work.weights.resize(static_cast<std::size_t>(d.edgeCount));
    edgeWeightsOnThread(d, wrapped, work.weights.data(), work.band.data());
    SpanningTree tree(d.rows, d.cols, work.tree);
    sortedIntoTree(d, work.weights.data(), work.sort, tree);
    tree.integrate(wrapped, unwrapped);
}

} // namespace

void ProcUnwrapMulti::applyImpl(std::vector<float*>* unwrapped, const std::vector<float*>* wrapped) const
{
    const ProcUnwrapMultiData& d = *m_data;
    if (unwrapped->size() < wrapped->size())
        zv::algochain::logAndThrow<std::out_of_range>(ZV_HERE, "Phase unwrapping: fewer output maps than input maps");
    if (wrapped->empty())
        return;
    if (wrapped->size() == 1) {
        unwrapSingle(unwrapped->at(0), (*wrapped)[0]);
        return;
    }

    // Many maps: each map's whole work is one task on the pool, single-threaded, in the buffers
    // of the worker that takes it. Device memory is the host's. A map is integrated straight into
    // its output when that output is its own input or lies apart from every input and every
    // other output; otherwise every map goes into a result of its own, and the outputs are
    // written once every map is done (an output may be another map's input).
    const std::size_t maps = wrapped->size();
    const auto pixelCount = static_cast<std::size_t>(d.pixelCount);
    const std::uintptr_t bytes = pixelCount * sizeof(float);
    bool direct = true;
    for (std::size_t i = 0; i < maps && direct; ++i) {
        const float* out = unwrapped->at(i);
        for (std::size_t j = 0; j < maps && direct; ++j) {
            if (overlap(out, (*wrapped)[j], bytes) && !(j == i && out == (*wrapped)[j]))
                direct = false;
            if (j != i && overlap(out, unwrapped->at(j), bytes))
                direct = false;
        }
    }
    std::vector<std::vector<float>> results(direct ? 0 : maps);
    zv::ThreadPoolFutures pool(zv::ThreadPoolFutures::defaultThreadCount());
    const std::size_t workers = std::min(maps, std::max<std::size_t>(1, pool.threadCount()));
    if (m_work->workers.size() < workers)
        m_work->workers.resize(workers);
    std::atomic<std::size_t> next{0};
    std::vector<std::future<void>> futures;
    futures.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        futures.push_back(pool.submit([&, w] {
            MapWork& work = m_work->workers[w];
            for (std::size_t i = next++; i < maps; i = next++) {
                float* target = unwrapped->at(i);
                if (!direct) {
                    results[i].resize(pixelCount);
                    target = results[i].data();
                }
                unwrapMapOnThread(d, (*wrapped)[i], target, work);
            }
        }));
    }
    // Every task is waited for before the first failure goes on.
    zv::waitForAll(futures);
    if (direct)
        return;
    for (std::size_t i = 0; i < maps; ++i)
        zv::errCheckFunc(
            cudaMemcpy(unwrapped->at(i), results[i].data(), pixelCount * sizeof(float), cudaMemcpyHostToDevice),
            __FILE__, __LINE__, true);
}

void ProcUnwrapMulti::unwrapSingle(float* unwrapped, const float* wrapped) const
{
    const ProcUnwrapMultiData& d = *m_data;
    // On the device: the edge weights; on the host, their sort into the tree. Device memory is
    // the host's: the sort reads the weights where they are.
    Work& work = *m_work;
    const auto edgeCount = static_cast<std::size_t>(d.edgeCount);
    const auto pixelCount = static_cast<std::size_t>(d.pixelCount);
    // The map is integrated straight from its input into its output when they are the same map
    // or lie apart; otherwise from a copy of the input into a result copied out at the end.
    const auto in = reinterpret_cast<std::uintptr_t>(wrapped);
    const auto out = reinterpret_cast<std::uintptr_t>(unwrapped);
    const std::uintptr_t bytes = pixelCount * sizeof(float);
    const bool direct = in == out || (out - in >= bytes && in - out >= bytes);
    SpanningTree tree(d.rows, d.cols, work.tree);
    zv::checkThrust(__FILE__, __LINE__, [&] {
        work.curvature.resize(pixelCount);
        work.weights.resize(edgeCount);
        const auto rowIndices = thrust::counting_iterator<int>(0);
        const auto edgeLines = thrust::counting_iterator<int>(0);
        float* curvature = thrust::raw_pointer_cast(work.curvature.data());
        float* weights = thrust::raw_pointer_cast(work.weights.data());
        thrust::for_each(thrust::device, rowIndices, rowIndices + d.rows,
                         RowCurvature{d.rows, d.cols, wrapped, curvature});
        thrust::for_each(thrust::device, edgeLines, edgeLines + (d.cols - 1) + (d.rows - 1),
                         EdgeWeightLines{d.rows, d.cols, curvature, weights});
        sortedIntoTree(d, weights, work.sort, tree);
        if (!direct) {
            work.wrapped.resize(pixelCount);
            thrust::copy(thrust::device_pointer_cast(wrapped), thrust::device_pointer_cast(wrapped) + d.pixelCount,
                         work.wrapped.begin());
        }
    });

    // On the host, on the calling thread (which may itself be one of many workers), in the
    // object's own buffers.
    if (direct) {
        tree.integrate(wrapped, unwrapped);
        return;
    }
    work.tree.result.resize(pixelCount);
    tree.integrate(work.wrapped.data(), work.tree.result.data());
    zv::errCheckFunc(cudaMemcpy(unwrapped, work.tree.result.data(), pixelCount * sizeof(float), cudaMemcpyHostToDevice),
                     __FILE__, __LINE__, true);
}
