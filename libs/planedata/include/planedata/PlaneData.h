#pragma once

// A 2D plane of elements, row by row, over an implicitly shared Qt buffer: copies share the
// elements through an atomic reference count and writing access detaches first, so a writer
// never changes another copy. Header-only, so that libraries below the frame library can use it.

#include <QList>
#include <QMetaType>

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace zv {

template <typename T>
class PlaneData
{
public:
    /// An empty plane (0 × 0).
    PlaneData() = default;

    /// height × width elements, zero-filled. A negative extent, or more bytes than a process can
    /// address, throws std::length_error ("Cannot make a plane of <height> x <width> elements:
    /// ..."); std::bad_alloc when memory is exhausted.
    PlaneData(int height, int width) : m_height(height), m_width(width)
    {
        const qsizetype count = elementCount(height, width);
        if (count == 0)
            return;
        // QList leaves its buffer null when an allocation fails, and its fill would then write
        // through that null: the room is taken first, and its absence said as the allocator says it.
        m_elements.reserve(count);
        if (m_elements.capacity() < count)
            throw std::bad_alloc();
        m_elements.resize(count, T{});
    }

    PlaneData(const PlaneData&) = default;
    PlaneData& operator=(const PlaneData&) = default;
    PlaneData(PlaneData&&) noexcept = default;
    PlaneData& operator=(PlaneData&&) noexcept = default;

    int height() const { return m_height; }
    int width() const { return m_width; }
    std::size_t elementCount() const { return static_cast<std::size_t>(m_elements.size()); }

    const T* constData() const { return m_elements.constData(); }
    const T* data() const { return m_elements.constData(); }
    /// Detaches from every other copy before handing out the pointer.
    T* data() { return m_elements.data(); }

private:
    static qsizetype elementCount(int height, int width)
    {
        const auto refused = [height, width](const char* why) {
            return std::length_error("Cannot make a plane of " + std::to_string(height) + " x " + std::to_string(width)
                                     + " elements: " + why);
        };
        if (height < 0 || width < 0)
            throw refused("a negative extent");
        // Two ints always multiply within 64 bits. No buffer beyond a process's address space (128
        // TiB of user space on x86-64 and arm64) can be allocated, and asking for one is refused
        // before the allocator is.
        constexpr std::uint64_t MOST_BYTES = std::uint64_t(1) << 47;
        const auto count = static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(width);
        if (count > MOST_BYTES / sizeof(T))
            throw refused("more than a process can address");
        return static_cast<qsizetype>(count);
    }

    int m_height = 0;
    int m_width = 0;
    QList<T> m_elements;
};

} // namespace zv

Q_DECLARE_METATYPE(zv::PlaneData<unsigned char>)
