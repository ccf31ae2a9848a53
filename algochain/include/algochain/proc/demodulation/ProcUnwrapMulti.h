#pragma once

// Phase unwrapping of the wrapped phase maps of a hologram stack, by reliability-sorted
// non-continuous paths: every pair of neighbouring pixels is an edge weighted by the phase
// curvature (second differences) of its two pixels, a spanning tree is built from the most
// reliable edges first (Kruskal), and the phase is integrated along it from the first end of
// the most reliable edge, which keeps its wrapped value. Edges touching the outer frame weigh
// the most and are used last; equal weights keep a fixed edge order (horizontal edges column by
// column, then vertical ones row by row).
//
// apply(unwrapped, wrapped): wrapped[i] and unwrapped[i] are device maps of rows x cols floats
// (radians). A single map is unwrapped on the calling thread, its edge weights on the device and
// their sort, tree and integration on the host, in work buffers the object keeps between calls.
// Many maps are unwrapped on a pool of ThreadPoolFutures::defaultThreadCount() workers made for
// the call, each map's whole work one single-threaded task, with the same results; each worker's
// buffers stay with the object for its next call, as the single map's do. Fewer
// outputs than inputs are logged and thrown as std::out_of_range before any work. Copies share
// their configuration, each with its own work buffers. One thread at a time.

#include <algochain/proc/Proc.h>

#include <memory>
#include <vector>

struct ProcUnwrapMultiData;

class ProcUnwrapMulti : public Proc<std::vector<float*>, std::vector<float*>>
{
public:
    /// Maps of fewer than 2 rows or columns have no edges and are refused (zv::LogicError, logged),
    /// as are maps of 2^31 pixels or more.
    ProcUnwrapMulti(int rows, int cols);
    ~ProcUnwrapMulti() override;
    ProcUnwrapMulti(const ProcUnwrapMulti& other);
    ProcUnwrapMulti& operator=(const ProcUnwrapMulti& other);

    /// fmodf(x + s, 2 pi) - s with s = pi for x > 0, else -pi: W(pi) = -pi, W(-pi) = pi.
    static float wrap(float x);

private:
    void applyImpl(std::vector<float*>* unwrapped, const std::vector<float*>* wrapped) const override;
    void unwrapSingle(float* unwrapped, const float* wrapped) const;

    struct Work;

    std::shared_ptr<const ProcUnwrapMultiData> m_data;
    std::unique_ptr<Work> m_work;
};
