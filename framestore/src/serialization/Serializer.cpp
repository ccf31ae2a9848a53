/*
 * Chooses the serializer for a format, given the element type and the number of dimensions. Arrays
 * take the general template and JSON values their own specialisation; each throws LogicError for a
 * format it does not handle. The object is created with new, and the caller must delete it.
 */
#include "framestore/serialization/Serializer.h"

#include "framestore/LogAndThrow.h"
#include "framestore/serialization/SerializeTiff.h"
#include "framestore/serialization/SerializerJson.h"
#include "framestore/serialization/SerializerNBitsTiff.h"
#include "framestore/serialization/SerializerRaw.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::framedata {

template <typename T, std::size_t N>
Serializer<T, N>* Serializer<T, N>::makeSerializer(const SerializeFormat& format)
{
    switch (format.format()) {
    case SerializeFormat::TIFF:
        return new SerializeTiff<T, N>();
    case SerializeFormat::RAW:
        return new SerializerRaw<T, N>();
    // The last two arguments are the bits per code and the compression, where 1 is used for the
    // JPEG variant. For unsigned char and unsigned int the object is created, but its serialize
    // and unserialize throw, as only float and float2 can be quantised.
    case SerializeFormat::TIFF8:
        return new SerializeNBitsTiff<T, N, 8, 0>();
    case SerializeFormat::TIFF16:
        return new SerializeNBitsTiff<T, N, 16, 0>();
    case SerializeFormat::TIFF8_JPEG:
        return new SerializeNBitsTiff<T, N, 8, 1>();
    case SerializeFormat::JPG:
    case SerializeFormat::JSON:
        break;
    }
    logAndThrow<LogicError>(ZV_HERE, "Format not implemented");
}

template <>
Serializer<Json::Value, 1>* Serializer<Json::Value, 1>::makeSerializer(const SerializeFormat& format)
{
    if (format.format() == SerializeFormat::JSON)
        return new SerializerJson();
    logAndThrow<LogicError>(ZV_HERE, "Invalid Format");
}

// The JSON case needs no line here, because its explicit specialisation is already a full
// definition.
template struct Serializer<unsigned char, 2>;
template struct Serializer<unsigned char, 3>;
template struct Serializer<unsigned int, 2>;
template struct Serializer<unsigned int, 3>;
template struct Serializer<float, 2>;
template struct Serializer<float, 3>;
template struct Serializer<float2, 2>;
template struct Serializer<float2, 3>;

} // namespace zv::framedata
