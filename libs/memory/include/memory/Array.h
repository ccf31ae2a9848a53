#pragma once

#include <memory/ArrayShape.h>
#include <memory/ConstArray.h>

namespace zv::memory {

// Writable view: holds the data pointer, the shape and the element count. Built only
// through its subclasses, which decide who owns the buffer (UnmanagedArray,
// ManagedCPUArray, or an owning device array of the GPU layer).
template <typename T, std::size_t N, int MemTag = host>
class Array : public ConstArray<T, N, MemTag>
{
public:
    using Shape = typename ConstArray<T, N, MemTag>::Shape;

    const T* data() const override { return m_data; }
    T* data() { return m_data; }
    const Shape& shape() const override { return m_shape; }
    std::size_t count() const override { return m_count; }

protected:
    // Refuses a null pointer and a shape without elements ("Empty arrays are not supported").
    Array(const Shape& shape, T* data)
        : m_data(data), m_shape(shape), m_count(detail::checkedCount(shape, sizeof(T), data))
    {
    }
    Array(const Array&) = default;
    Array(Array&&) = default;
    Array& operator=(const Array&) = default;
    Array& operator=(Array&&) = default;

    T* m_data;
    Shape m_shape;
    std::size_t m_count;
};

} // namespace zv::memory
