#include "algochain/proc/cuda/DeviceMem.h"

#include "algochain/proc/cuda/DeviceAllocator.h"

#include <list>

// List nodes never move, so a buffer's address is stable while later buffers are added.
struct DeviceMem::Buffers
{
    std::list<zv::proc::cuda::DeviceVector<char>> list;
};

DeviceMem::DeviceMem() : m_buffers(std::make_unique<Buffers>()) {}

DeviceMem::~DeviceMem() = default;

char* DeviceMem::managedDeviceArray(std::size_t size)
{
    // Built before it joins the list, so that a failed allocation leaves the pool as it was.
    std::list<zv::proc::cuda::DeviceVector<char>> node;
    node.emplace_back(size, char(0));
    m_buffers->list.splice(m_buffers->list.end(), node);
    return thrust::raw_pointer_cast(m_buffers->list.back().data());
}

void DeviceMem::clear()
{
    m_buffers->list.clear();
}
