/*
 * Uploads byte holograms into a growing set of device buffers, handing out the next one on each
 * call until reset() starts again from the first.
 */
#include "algochain/procchain/ProcChainHoloToGPU.h"

namespace zv::algochain {

ProcChainHoloToGPU::ProcChainHoloToGPU(const std::array<std::size_t, 2>& dims) : m_count(dims[0] * dims[1])
{
    init(configure());
}

ProcChainHoloToGPU::~ProcChainHoloToGPU() = default;

// Keeps the buffers for reuse, so later uploads overwrite holograms handed out before the reset.
void ProcChainHoloToGPU::reset()
{
    m_next = 0;
}

ProcChainHoloToGPU::Body ProcChainHoloToGPU::cudaConfigure()
{
    return [this](const unsigned char* hologram) { return upload(hologram); };
}

float* ProcChainHoloToGPU::upload(const unsigned char* hologram)
{
    if (m_next >= m_buffers.size()) {
        // Two at a time: an analyser usually keeps the previous hologram beside the current one.
        float* block = deviceMem().managedDeviceArray<float>(2 * m_count);
        m_buffers.push_back(block);
        m_buffers.push_back(block + m_count);
    }
    float* buffer = m_buffers[m_next++];
    // Each buffer has room for m_count floats, but only m_count bytes are filled: readers must
    // treat the content as bytes.
    m_copy.apply(reinterpret_cast<unsigned char*>(buffer), hologram, m_count, HostToDevice);
    return buffer;
}

} // namespace zv::algochain
