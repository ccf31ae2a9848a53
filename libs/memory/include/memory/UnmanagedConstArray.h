#pragma once

#include <memory/ArrayShape.h>
#include <memory/ConstArray.h>

namespace zv::memory {

// Read-only view over a buffer that the caller owns, for data that must not be written
// through the view (frame buffers handed out as const).
template <typename T, std::size_t N, int MemTag = host>
class UnmanagedConstArray : public ConstArray<T, N, MemTag>
{
public:
    using Shape = typename ConstArray<T, N, MemTag>::Shape;

    // Throws std::logic_error "Empty arrays are not supported" for a null pointer or no elements.
    UnmanagedConstArray(const Shape& shape, const T* data)
        : m_data(data), m_shape(shape), m_count(detail::checkedCount(shape, sizeof(T), data))
    {
    }
    UnmanagedConstArray(const UnmanagedConstArray&) = default;
    UnmanagedConstArray& operator=(const UnmanagedConstArray&) = default;

    const T* data() const override { return m_data; }
    const Shape& shape() const override { return m_shape; }
    std::size_t count() const override { return m_count; }

private:
    const T* m_data;
    Shape m_shape;
    std::size_t m_count;
};

} // namespace zv::memory
