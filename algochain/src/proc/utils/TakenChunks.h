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

} // namespace zv::algochain
