#pragma once

// A 2D plane of elements, row by row, over an implicitly shared Qt buffer: copies share the
// elements through an atomic reference count and writing access detaches first, so a writer
// never changes another copy. Header-only, so that libraries below the frame library can use it.

#include <QList>
#include <QMetaType>

#include <cstddef>

namespace zv {

template <typename T>
class PlaneData
{
public:
    /// An empty plane (0 × 0).
    PlaneData() = default;

    /// height × width elements, zero-filled; throws std::bad_alloc when memory is exhausted.
    PlaneData(int height, int width)
        : m_height(height), m_width(width),
          m_elements(static_cast<qsizetype>(height) * static_cast<qsizetype>(width), T{})
    {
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
    int m_height = 0;
    int m_width = 0;
    QList<T> m_elements;
};

} // namespace zv

Q_DECLARE_METATYPE(zv::PlaneData<unsigned char>)
