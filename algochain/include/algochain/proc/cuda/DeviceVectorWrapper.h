#pragma once

// One device array of T behind a pointer, so that code built without the device libraries can
// create, fill, read and pass on device arrays. Built for unsigned char, int, float and float2,
// on the device current on the calling thread. A wrapper owns its array alone: it is not
// copied. Failed allocations throw Thrust's bad_alloc, failed copies its system_error.

#include <cuda/VectorTypes.h>

#include <cstddef>
#include <memory>
#include <vector>

template <class T>
class DeviceVectorWrapper
{
public:
    /// A copy of the host elements.
    explicit DeviceVectorWrapper(const std::vector<T>& host);
    /// count zero elements.
    explicit DeviceVectorWrapper(std::size_t count);
    /// count elements equal to value.
    DeviceVectorWrapper(std::size_t count, const T& value);
    ~DeviceVectorWrapper();
    DeviceVectorWrapper(const DeviceVectorWrapper&) = delete;
    DeviceVectorWrapper& operator=(const DeviceVectorWrapper&) = delete;

    std::size_t size() const;
    /// Device address of the first element.
    T* data();
    const T* data() const;
    /// Copies one element from the device; index must be below size().
    T operator[](std::size_t index) const;
    /// Resizes host to size() and copies every element into it.
    void copyTo(std::vector<T>& host) const;

private:
    struct Vector;
    std::unique_ptr<Vector> m_vector;
};

extern template class DeviceVectorWrapper<unsigned char>;
extern template class DeviceVectorWrapper<int>;
extern template class DeviceVectorWrapper<float>;
extern template class DeviceVectorWrapper<float2>;
