#pragma once

#include <memory/Tag.h>

#include <array>
#include <cstddef>

namespace zv::memory {

// Read-only view of a contiguous N-dimensional array, last index fastest. The memory
// tag says which side of the bus the data pointer addresses; the view never touches it.
template <typename T, std::size_t N, int MemTag = host>
class ConstArray
{
    static_assert(N >= 1, "arrays have at least one dimension");

public:
    using value_type = T;
    using Shape = std::array<std::size_t, N>;
    static constexpr std::size_t rank = N;
    static constexpr Tag tag = static_cast<Tag>(MemTag);

    virtual ~ConstArray() = default;

    virtual const T* data() const = 0;
    // Extents, slowest axis first.
    virtual const Shape& shape() const = 0;
    // Number of elements: the product of the extents.
    virtual std::size_t count() const = 0;

    // The GPU helpers speak of the shape as "dims".
    const Shape& dims() const { return shape(); }

protected:
    ConstArray() = default;
    ConstArray(const ConstArray&) = default;
    ConstArray(ConstArray&&) = default;
    ConstArray& operator=(const ConstArray&) = default;
    ConstArray& operator=(ConstArray&&) = default;
};

} // namespace zv::memory
