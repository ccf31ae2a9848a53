#pragma once

#include <framestore/serialization/Serializer.h>

#include <ostream>
#include <string>

namespace zv::framedata {

/// Typed TIFF: every element stored exactly, one uncompressed page per plane, the last row
/// first. Exists for unsigned char, unsigned short, unsigned int, float and float2.
template <typename T, std::size_t N>
class SerializeTiff : public Serializer<T, N>
{
public:
    using Dimensions = typename Serializer<T, N>::Dimensions;

    QByteArray serialize(const T* data, const Dimensions& dims) const override;
    /// The same bytes written through a stream from its position on, and flushed: straight into
    /// the stream when it seeks and its buffer reads back what has been written (libtiff links
    /// each page to the next by reading the previous one again), as a std::stringstream or the
    /// stream of zv::replaceFile do; built in memory first when the stream cannot seek at all (a
    /// pipe). A failure of the stream sets its badbit; every failure throws as serialize does.
    void serialize(const T* data, const Dimensions& dims, std::ostream& stream) const;
    std::tuple<T*, Dimensions> unserialize(const QByteArray& bytes) const override;
    SerializeFormat::format_t format() const override { return SerializeFormat::TIFF; }
    std::string extension() const { return "tiff"; }
};

} // namespace zv::framedata
