#pragma once

// Arrays of a test on the side a memory tag names: host vectors, or device vectors of the
// current device. Tests put inputs, run a step with the pointers and read results back, the
// same way for both tags.

#include <algochain/proc/cuda/DeviceVectorWrapper.h>

#include <cuda/Runtime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zv::test {

class SideBuffers
{
public:
    explicit SideBuffers(bool device) : m_device(device) {}

    bool onDevice() const { return m_device; }
    const char* name() const { return m_device ? "device" : "host"; }

    /// A copy of host on this side; it lives as long as this object.
    template <class T>
    T* put(const std::vector<T>& host)
    {
        if (m_device) {
            auto vector = std::make_shared<DeviceVectorWrapper<T>>(host);
            m_keep.push_back(vector);
            return vector->data();
        }
        auto vector = std::make_shared<std::vector<T>>(host);
        m_keep.push_back(vector);
        return vector->data();
    }

    /// The count elements at data, read on the host.
    template <class T>
    std::vector<T> get(const T* data, std::size_t count) const
    {
        std::vector<T> host(count);
        if (count == 0)
            return host;
        if (m_device)
            EXPECT_EQ(cudaMemcpy(host.data(), data, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        else
            std::copy(data, data + count, host.begin());
        return host;
    }

private:
    bool m_device;
    std::vector<std::shared_ptr<void>> m_keep;
};

inline bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace zv::test
