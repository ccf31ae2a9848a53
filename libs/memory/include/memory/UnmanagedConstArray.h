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
        : data_(data)
        , shape_(shape)
        , count_(detail::checkedCount(shape, sizeof(T), data))
    {
    }
    UnmanagedConstArray(const UnmanagedConstArray&) = default;
    UnmanagedConstArray& operator=(const UnmanagedConstArray&) = default;

    const T* data() const override { return data_; }
    const Shape& shape() const override { return shape_; }
    std::size_t count() const override { return count_; }

private:
    const T* data_;
    Shape shape_;
    std::size_t count_;
};

} // namespace zv::memory
