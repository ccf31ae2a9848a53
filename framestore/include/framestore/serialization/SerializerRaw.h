#pragma once

#include <framestore/serialization/Serializer.h>

#include <string>

namespace zv::framedata {

/// The raw format: int32 type code, int32 N, N int64 extents, then the elements as they lie in
/// memory (host byte order). Type codes: unsigned char 0, float 1, float2 2, unsigned int 3.
/// Reading refuses input whose length is not exactly that of its header and elements.
template <typename T, std::size_t N>
class SerializerRaw : public Serializer<T, N>
{
public:
    using Dimensions = typename Serializer<T, N>::Dimensions;

    QByteArray serialize(const T* data, const Dimensions& dims) const override;
    std::tuple<T*, Dimensions> unserialize(const QByteArray& bytes) const override;
    SerializeFormat::format_t format() const override { return SerializeFormat::RAW; }
    std::string extension() const { return "raw"; }

    /// Appends the header of a frame of dims to bytes; storage writes the elements after it.
    static void writeHeader(const Dimensions& dims, QByteArray& bytes);
};

} // namespace zv::framedata
