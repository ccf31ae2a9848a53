#pragma once

// A pass over chunks of work whose workers take the chunks one at a time. On the host back-end
// the workers of a pass wake one after the other (with passive waits some 0.25 ms from the first
// to the last of 16 on a virtual machine); with a share of the chunks fixed in advance the pass
// ends only once the last to wake has done all of its share, while those awake before it have
// nothing left to do. Taken in turn, the late workers find the chunks done.

#include <cuda/GpuDefs.h>
#include <foundation/OpenMpTeam.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>

#include <algorithm>
#include <atomic>

namespace zv::algochain {

/// One worker's part of forEachChunk: chunks taken in turn while there are any.
template <class Body>
struct TakenChunks
{
    Body body;
    std::atomic<int>* next;
    int count;

    ZV_GPU_FN void operator()(int) const
    {
        for (int b = next->fetch_add(1, std::memory_order_relaxed); b < count;
             b = next->fetch_add(1, std::memory_order_relaxed))
            body(b);
    }
};

/// body(b) for every chunk b in [0, count), on as many workers as a pass of count has, each
/// taking the next chunk while there are any.
template <class Body>
void forEachChunk(int count, const Body& body)
{
    if (count <= 0)
        return;
    std::atomic<int> next{0};
    const int workers = std::min(count, zv::openMpTeam(count));
    thrust::for_each(thrust::device, thrust::counting_iterator<int>(0), thrust::counting_iterator<int>(workers),
                     TakenChunks<Body>{body, &next, count});
}

/// One worker's part of forEachChunkAfter: the first pass's chunks, then the second's, each
/// of the second's once every chunk of the first is done.
template <class First, class Second>
struct TakenChunksAfter
{
    First first;
    Second second;
    std::atomic<int>* next;
    std::atomic<int>* firstDone;
    int firstCount;
    int count;

    ZV_GPU_FN void operator()(int) const
    {
        for (int b = next->fetch_add(1, std::memory_order_relaxed); b < count;
             b = next->fetch_add(1, std::memory_order_relaxed)) {
            if (b < firstCount) {
                first(b);
                if (firstDone->fetch_add(1, std::memory_order_release) + 1 == firstCount)
                    firstDone->notify_all();
                continue;
            }
            // The first pass's chunks are all taken by now, by workers that are running them.
            for (int done = firstDone->load(std::memory_order_acquire); done < firstCount;
                 done = firstDone->load(std::memory_order_acquire))
                firstDone->wait(done, std::memory_order_acquire);
            second(b - firstCount);
        }
    }
};

/// first(b) for every b in [0, firstCount), then second(b) for every b in [0, secondCount), in
/// one pass: the workers take the chunks of both in turn, so that the first's few chunks are
/// done by the workers awake first while the others still wake, where a pass of their own
/// would wake every worker twice (or leave the first to the calling thread alone). A chunk of
/// the second waits for the first's to be done.
template <class First, class Second>
void forEachChunkAfter(int firstCount, const First& first, int secondCount, const Second& second)
{
    const int count = std::max(firstCount, 0) + std::max(secondCount, 0);
    if (count <= 0)
        return;
    std::atomic<int> next{0};
    std::atomic<int> firstDone{0};
    const int workers = std::min(count, zv::openMpTeam(count));
    thrust::for_each(thrust::device, thrust::counting_iterator<int>(0), thrust::counting_iterator<int>(workers),
                     TakenChunksAfter<First, Second>{first, second, &next, &firstDone, std::max(firstCount, 0), count});
}

} // namespace zv::algochain
