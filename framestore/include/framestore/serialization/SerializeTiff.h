#pragma once

#include <framestore/serialization/Serializer.h>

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
    std::tuple<T*, Dimensions> unserialize(const QByteArray& bytes) const override;
    SerializeFormat::format_t format() const override { return SerializeFormat::TIFF; }
    std::string extension() const { return "tiff"; }
};

} // namespace zv::framedata
