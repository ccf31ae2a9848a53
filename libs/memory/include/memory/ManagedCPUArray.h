#pragma once

#include <memory/Array.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace zv::memory {

namespace detail {

// Holds the buffer of a ManagedCPUArray; a base of its own so that the buffer exists
// before the Array base is built over it.
template <typename T>
struct OwnedBuffer
{
    std::unique_ptr<T[]> buffer;
};

} // namespace detail

// Array in host memory that owns its zero-initialised buffer. Copies are deep; a
// moved-from array is empty (null data, zero shape) and may only be assigned or destroyed.
template <typename T, std::size_t N>
class ManagedCPUArray : private detail::OwnedBuffer<T>, public Array<T, N, host>
{
    using Base = Array<T, N, host>;
    using Owned = detail::OwnedBuffer<T>;

public:
    using Shape = typename Base::Shape;

    // Throws std::logic_error "Empty arrays are not supported" when the shape has no elements.
    explicit ManagedCPUArray(const Shape& shape) : Owned{allocate(shape)}, Base(shape, Owned::buffer.get()) {}

    ManagedCPUArray(const ManagedCPUArray& other)
        : Owned{std::make_unique_for_overwrite<T[]>(other.m_count)}, Base(other.m_shape, Owned::buffer.get())
    {
        std::copy_n(other.m_data, other.m_count, this->m_data);
    }

    ManagedCPUArray(ManagedCPUArray&& other) noexcept : Owned{std::move(other.buffer)}, Base(other) { other.reset(); }

    ManagedCPUArray& operator=(const ManagedCPUArray& other)
    {
        if (this != &other) {
            ManagedCPUArray copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    ManagedCPUArray& operator=(ManagedCPUArray&& other) noexcept
    {
        if (this != &other) {
            Owned::buffer = std::move(other.buffer);
            Base::operator=(other);
            other.reset();
        }
        return *this;
    }

    ~ManagedCPUArray() override = default;

private:
    static std::unique_ptr<T[]> allocate(const Shape& shape)
    {
        return std::make_unique<T[]>(detail::checkedCount(shape, sizeof(T)));
    }

    void reset() noexcept
    {
        this->m_data = nullptr;
        this->m_shape = Shape{};
        this->m_count = 0;
    }
};

} // namespace zv::memory
