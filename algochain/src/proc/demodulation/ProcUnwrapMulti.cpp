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
#include <thrust/gather.h>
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

struct ProcUnwrapMultiData
{
    int rows = 0;
    int cols = 0;
    int pixelCount = 0;
    int edgeCount = 0;
    zv::proc::cuda::DeviceVector<int> edgeFirst;
    zv::proc::cuda::DeviceVector<int> edgeSecond;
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

/// The weight of an edge: the sum of its ends' curvatures, FLT_MAX when not finite.
struct ProcUnwrap_EdgeQualityFunctor
{
    const float* curvature;

    ZV_GPU_FN float operator()(int first, int second) const
    {
        const float w = curvature[first] + curvature[second];
        return std::isfinite(w) ? w : FLT_MAX;
    }
};

struct SortedEdges
{
    std::vector<int> first;
    std::vector<int> second;
    std::vector<float> wrapped;
};

/// The root of p's set, halving the path on the way.
int findRoot(std::vector<int>& parent, int p, int sentinel)
{
    while (parent[p] != sentinel) {
        const int up = parent[p];
        if (parent[up] == sentinel)
            return up;
        parent[p] = parent[up];
        p = parent[up];
    }
    return p;
}

/// Spanning tree of the sorted edges, then integration from the root along it.
std::vector<float> unwrapOnHost(SortedEdges edges, int pixelCount)
{
    // Which edges join two trees depends only on the sets, not on how they are represented, so
    // the tree is the same whatever the union and path rules; once it spans every pixel no
    // later edge can join anything.
    std::vector<int> parent(pixelCount, pixelCount);
    std::vector<std::uint8_t> rank(pixelCount, 0);
    std::size_t kept = 0;
    const std::size_t treeEdges = static_cast<std::size_t>(pixelCount) - 1;
    for (std::size_t e = 0; e < edges.first.size() && kept < treeEdges; ++e) {
        const int a = edges.first[e];
        const int b = edges.second[e];
        const int ra = findRoot(parent, a, pixelCount);
        const int rb = findRoot(parent, b, pixelCount);
        if (ra == rb)
            continue;
        if (rank[ra] < rank[rb]) {
            parent[ra] = rb;
        } else if (rank[rb] < rank[ra]) {
            parent[rb] = ra;
        } else {
            parent[rb] = ra;
            ++rank[ra];
        }
        edges.first[kept] = a;
        edges.second[kept] = b;
        ++kept;
    }
    const int root = edges.first[0];
    edges.first.resize(kept);
    edges.second.resize(kept);

    // Tree neighbours in compressed rows.
    std::vector<int> offsets(static_cast<std::size_t>(pixelCount) + 1, 0);
    for (std::size_t e = 0; e < kept; ++e) {
        ++offsets[edges.first[e] + 1];
        ++offsets[edges.second[e] + 1];
    }
    for (int p = 0; p < pixelCount; ++p)
        offsets[p + 1] += offsets[p];
    std::vector<int> neighbours(2 * kept);
    std::vector<int> fill(offsets.begin(), offsets.end() - 1);
    for (std::size_t e = 0; e < kept; ++e) {
        neighbours[fill[edges.first[e]]++] = edges.second[e];
        neighbours[fill[edges.second[e]]++] = edges.first[e];
    }

    const std::vector<float>& wrapped = edges.wrapped;
    std::vector<float> result(pixelCount, 0.0f);
    result[root] = wrapped[root];
    std::vector<bool> visited(pixelCount, false);
    visited[root] = true;
    std::vector<int> level{root};
    std::vector<int> next;
    while (!level.empty()) {
        next.clear();
        for (int c : level) {
            for (int k = offsets[c]; k < offsets[c + 1]; ++k) {
                const int h = neighbours[k];
                if (visited[h])
                    continue;
                visited[h] = true;
                next.push_back(h);
                result[h] = result[c] + wrapPhase(wrapped[h] - wrapped[c]);
            }
        }
        level.swap(next);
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
    std::vector<int> first;
    std::vector<int> second;
    first.reserve(data->edgeCount);
    second.reserve(data->edgeCount);
    for (int c = 0; c + 1 < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            first.push_back(r * cols + c);
            second.push_back(r * cols + c + 1);
        }
    }
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            first.push_back(r * cols + c);
            second.push_back((r + 1) * cols + c);
        }
    }
    zv::checkThrust(__FILE__, __LINE__, [&] {
        data->edgeFirst.assign(first.begin(), first.end());
        data->edgeSecond.assign(second.begin(), second.end());
    });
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
        zv::proc::cuda::DeviceVector<int> gathered(static_cast<std::size_t>(d.edgeCount));
        const auto pixels = thrust::counting_iterator<int>(0);
        for (std::size_t i = 0; i < wrapped->size(); ++i) {
            const float* phase = (*wrapped)[i];
            thrust::transform(thrust::device, pixels, pixels + d.pixelCount, curvature.begin(),
                              PixelCurvature{d.rows, d.cols, phase});
            thrust::transform(thrust::device, d.edgeFirst.begin(), d.edgeFirst.end(), d.edgeSecond.begin(),
                              weights.begin(),
                              ProcUnwrap_EdgeQualityFunctor{thrust::raw_pointer_cast(curvature.data())});
            thrust::sequence(thrust::device, order.begin(), order.end());
            thrust::stable_sort_by_key(thrust::device, weights.begin(), weights.end(), order.begin());
            SortedEdges& edges = sorted[i];
            edges.first.resize(d.edgeCount);
            edges.second.resize(d.edgeCount);
            edges.wrapped.resize(d.pixelCount);
            thrust::gather(thrust::device, order.begin(), order.end(), d.edgeFirst.begin(), gathered.begin());
            thrust::copy(gathered.begin(), gathered.end(), edges.first.begin());
            thrust::gather(thrust::device, order.begin(), order.end(), d.edgeSecond.begin(), gathered.begin());
            thrust::copy(gathered.begin(), gathered.end(), edges.second.begin());
            thrust::copy(thrust::device_pointer_cast(phase), thrust::device_pointer_cast(phase) + d.pixelCount,
                         edges.wrapped.begin());
        }
    });

    // Phase 2, on the host: one task per map; a single map is unwrapped on the calling thread,
    // which may itself be one of many workers.
    std::vector<std::vector<float>> results(wrapped->size());
    if (sorted.size() == 1) {
        results[0] = unwrapOnHost(std::move(sorted[0]), d.pixelCount);
    } else {
        zv::ThreadPoolFutures pool(zv::ThreadPoolFutures::defaultThreadCount());
        std::vector<std::future<std::vector<float>>> futures;
        futures.reserve(sorted.size());
        for (SortedEdges& edges : sorted)
            futures.push_back(pool.submit(
                [edges = std::move(edges), n = d.pixelCount]() mutable { return unwrapOnHost(std::move(edges), n); }));
        for (std::size_t i = 0; i < futures.size(); ++i)
            results[i] = futures[i].get();
    }

    // Phase 3: every result reached the host before any output is written.
    for (std::size_t i = 0; i < results.size(); ++i)
        zv::errCheckFunc(
            cudaMemcpy(unwrapped->at(i), results[i].data(), results[i].size() * sizeof(float), cudaMemcpyHostToDevice),
            __FILE__, __LINE__, true);
}
