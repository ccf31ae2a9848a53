#pragma once

// Typed 2-D and 3-D frames: an element buffer shared between copies plus the annotation record
// that says where, when and how the frame was taken.
//
// Sharing, which every user must keep in mind:
// - the copy constructor shares the elements (one atomic increment, never an element copy) and
//   clones the record: the copy's record can change without touching the original's;
// - copy assignment shares the elements AND the record object itself;
// - there is no copy-on-write: writing through data() changes every frame sharing the buffer.
//   A thread that writes elements others still read must own the only reference.
// Only the buffer's reference count is atomic; a frame crosses threads by value.
//
// Elements are contiguous, row-major, the first extent slowest: {rows, columns} for planes,
// {slices, rows, columns} for volumes.

#include <framestore/FrameDataType.h>
#include <framestore/LogAndThrow.h>
#include <framestore/SerializableData.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/serialization/Serializer.h>

#include <cuda/VectorTypes.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zv::framedata {

/// The element block that frames share. Never copied.
template <typename T, std::size_t N>
class FrameData_data : public QSharedData
{
public:
    using Dimensions = std::array<int, N>;

    FrameData_data() : dims{} {}
    /// Adopts buffer, which holds at least the product of dims elements.
    FrameData_data(const Dimensions& dims, std::unique_ptr<T[]> buffer) : dims(dims), data(std::move(buffer)) {}
    FrameData_data(const FrameData_data&) = delete;
    FrameData_data& operator=(const FrameData_data&) = delete;
    virtual ~FrameData_data() = default;

    std::size_t elementCount() const
    {
        std::size_t count = 1;
        for (int extent : dims)
            count *= static_cast<std::size_t>(extent);
        return count;
    }

    Dimensions dims;
    std::unique_ptr<T[]> data;
};

namespace detail {

template <typename T>
inline bool elementEqual(const T& a, const T& b)
{
    return a == b;
}

template <>
inline bool elementEqual<float2>(const float2& a, const float2& b)
{
    return a.x == b.x && a.y == b.y;
}

} // namespace detail

/// The plane kind that slicing a volume kind gives: its code and record class (FrameKinds.h).
template <FrameDataType VolumeType>
struct SliceKind;

template <typename T, std::size_t N, FrameDataType typeId, typename Annot>
class FrameData : public SerializableData
{
public:
    using ElementType = T;
    using AnnotationsType = Annot;
    using Dimensions = std::array<int, N>;
    using Block = FrameData_data<T, N>;
    static constexpr std::size_t Dims = N;
    static constexpr FrameDataType TYPE = typeId;

    /// No elements, no record.
    FrameData() : d(new Block) {}

    /// Adopts data (at least the product of dims elements, not copied) and keeps a clone of annot.
    FrameData(const Dimensions& dims, std::unique_ptr<T[]>&& data, const Annot& annot)
        : d(new Block(dims, std::move(data))), m_annotations(annot.clone())
    {
    }

    /// Shares the elements, clones the record.
    FrameData(const FrameData& other)
        : SerializableData(other), d(other.d),
          m_annotations(other.m_annotations ? other.m_annotations->clone() : nullptr)
    {
    }

    /// Shares the elements and the record object.
    FrameData& operator=(const FrameData& other)
    {
        d = other.d;
        m_annotations = other.m_annotations;
        return *this;
    }

    virtual ~FrameData() = default;

    Annot& annotations() override { return record(); }
    const Annot& annotations() const override
    {
        if (!m_annotations)
            logAndThrow<LogicError>(ZV_HERE, "Frame holds no annotations");
        return dynamic_cast<const Annot&>(*m_annotations);
    }
    FrameDataType type() const override { return typeId; }

    QByteArray serialize(SerializeFormat::format_t format) const override
    {
        const std::unique_ptr<Serializer<T, N>> serializer(Serializer<T, N>::makeSerializer(SerializeFormat(format)));
        return serializer->serialize(d->data.get(), d->dims);
    }

    /// A frame of the elements that bytes hold in format, with a clone of annot.
    static FrameData unserialize(const QByteArray& bytes, SerializeFormat::format_t format, const Annot& annot)
    {
        auto [buffer, dims] = unserializeElements(bytes, format);
        return FrameData(dims, std::move(buffer), annot);
    }

    T* data() { return d->data.get(); }
    const T* data() const { return d->data.get(); }
    const Dimensions& dims() const { return d->dims; }

    /// Whether another frame shares the elements (read with acquire order): a frame that does not
    /// may write them through data() without anyone else seeing it.
    bool sharesElements() const { return d->ref.loadAcquire() != 1; }

    /// The elements, taken out of a frame that no other frame shares them with: the frame is left
    /// with no elements and no extents, its record kept. Null, and the frame untouched, while
    /// another frame shares them.
    std::unique_ptr<T[]> takeUnsharedElements()
    {
        if (d->ref.loadAcquire() != 1)
            return nullptr;
        d->dims = {};
        return std::move(d->data);
    }

    /// Equal extents, equal records (none in both counts as equal) and equal elements as T values.
    bool operator==(const FrameData& other) const
    {
        if (d->dims != other.d->dims)
            return false;
        if (static_cast<bool>(m_annotations) != static_cast<bool>(other.m_annotations))
            return false;
        if (m_annotations && !(*m_annotations == *other.m_annotations))
            return false;
        const std::size_t count = d->elementCount();
        if (count == 0)
            return true;
        const T* a = d->data.get();
        const T* b = other.d->data.get();
        if (!a || !b)
            return a == b;
        return std::equal(a, a + count, b, [](const T& x, const T& y) { return detail::elementEqual(x, y); });
    }
    bool operator!=(const FrameData& other) const { return !(*this == other); }

protected:
    static std::tuple<std::unique_ptr<T[]>, Dimensions> unserializeElements(const QByteArray& bytes,
                                                                            SerializeFormat::format_t format)
    {
        const std::unique_ptr<Serializer<T, N>> serializer(Serializer<T, N>::makeSerializer(SerializeFormat(format)));
        auto [raw, dims] = serializer->unserialize(bytes);
        return {std::unique_ptr<T[]>(raw), dims};
    }

private:
    Annot& record()
    {
        if (!m_annotations)
            logAndThrow<LogicError>(ZV_HERE, "Frame holds no annotations");
        return dynamic_cast<Annot&>(*m_annotations);
    }

    QExplicitlySharedDataPointer<Block> d;
    std::shared_ptr<Property> m_annotations;
};

/// A volume: {slices, rows, columns}. Slicing needs the plane kinds of FrameKinds.h.
template <typename T, FrameDataType typeId, typename Annot>
class FrameData3D : public FrameData<T, 3, typeId, Annot>
{
    using Base = FrameData<T, 3, typeId, Annot>;

public:
    using typename Base::Dimensions;

    FrameData3D() = default;
    FrameData3D(const Dimensions& dims, std::unique_ptr<T[]>&& data, const Annot& annot)
        : Base(dims, std::move(data), annot)
    {
    }
    FrameData3D(const FrameData3D&) = default;
    FrameData3D& operator=(const FrameData3D&) = default;
    virtual ~FrameData3D() = default;

    static FrameData3D unserialize(const QByteArray& bytes, SerializeFormat::format_t format, const Annot& annot)
    {
        auto [buffer, dims] = Base::unserializeElements(bytes, format);
        return FrameData3D(dims, std::move(buffer), annot);
    }

    /// A plane frame with its own copy of slice index and the plane record made from this
    /// volume's record; zv::OutOfRange "Trying to get slice <index>" outside [0, dims[0]).
    auto slice(int index) const
    {
        using Kind = SliceKind<typeId>;
        using Plane = FrameData<T, 2, Kind::type, typename Kind::Annotations>;
        const Dimensions& volumeDims = this->dims();
        if (index < 0 || index >= volumeDims[0])
            throw OutOfRange("Trying to get slice " + std::to_string(index));
        const std::size_t planeSize = static_cast<std::size_t>(volumeDims[1]) * static_cast<std::size_t>(volumeDims[2]);
        auto buffer = std::make_unique_for_overwrite<T[]>(planeSize);
        const T* first = this->data() + static_cast<std::size_t>(index) * planeSize;
        std::copy(first, first + planeSize, buffer.get());
        const typename Kind::Annotations planeRecord(this->annotations(), index);
        return Plane({volumeDims[1], volumeDims[2]}, std::move(buffer), planeRecord);
    }
};

} // namespace zv::framedata
