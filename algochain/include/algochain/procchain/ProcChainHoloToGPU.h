#pragma once

// Uploads camera holograms (8-bit, N = dims[0] x dims[1] pixels) into device buffers that the
// analysis chains read in place. Each buffer has room for N floats, so an analysis may overwrite
// it with a float image of the same shape; its first N bytes hold the hologram after the upload.
// Buffers are handed out in order and taken from the chain's pool in pairs as needed; they are
// never released before the chain is destroyed. reset() starts handing out the same buffers
// again, in the same order, so the caller must be done with the previous images first.
//
// The host pointer must hold N bytes: the size is not checked. One call at a time.

#include <algochain/proc/utils/ProcCopy.h>
#include <algochain/procchain/ProcChainCuda.h>

#include <array>
#include <cstddef>
#include <vector>

namespace zv::algochain {

class ProcChainHoloToGPU : public ProcChainCuda<float*, const unsigned char*>
{
public:
    explicit ProcChainHoloToGPU(const std::array<std::size_t, 2>& dims);
    ~ProcChainHoloToGPU() override;

    /// Hands out the buffers from the first one again. The chain stays configured: this hides
    /// the base's reset, which would drop the body.
    void reset();

private:
    Body cudaConfigure() override;
    float* upload(const unsigned char* hologram);

    std::size_t m_next = 0;
    std::size_t m_count;
    std::vector<float*> m_buffers;
    ProcCopy<unsigned char> m_copy;
};

} // namespace zv::algochain
