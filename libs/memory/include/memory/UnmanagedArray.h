#pragma once

#include <memory/Array.h>

namespace zv::memory {

// Writable view over a buffer that the caller owns and keeps alive for the view's lifetime.
template <typename T, std::size_t N, int MemTag = host>
class UnmanagedArray : public Array<T, N, MemTag>
{
public:
    using Shape = typename Array<T, N, MemTag>::Shape;

    // Throws std::logic_error "Empty arrays are not supported" for a null pointer or no elements.
    UnmanagedArray(const Shape& shape, T* data) : Array<T, N, MemTag>(shape, data) {}
};

} // namespace zv::memory
