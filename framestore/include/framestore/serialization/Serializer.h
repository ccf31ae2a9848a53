#pragma once

// The interface of every single-frame byte format, and the factory that picks the format's
// class for an element type and a number of dimensions.
//
// Dimensions list the extents slowest first ({rows, columns} or {planes, rows, columns}); the
// elements lie contiguous in that order. unserialize hands over an array made with new[] that
// the caller frees with delete[] (the JSON serializer: one value made with new).

#include <framestore/serialization/SerializeFormat.h>

#include <cuda/VectorTypes.h>

#include <QByteArray>

#include <array>
#include <cstddef>
#include <tuple>

namespace Json {
class Value;
}

namespace zv::framedata {

template <typename T, std::size_t N>
struct Serializer
{
    using Dimensions = std::array<int, N>;

    Serializer() = default;
    Serializer(const Serializer&) = default;
    Serializer& operator=(const Serializer&) = default;
    virtual ~Serializer() = default;

    virtual QByteArray serialize(const T* data, const Dimensions& dims) const = 0;
    virtual std::tuple<T*, Dimensions> unserialize(const QByteArray& bytes) const = 0;
    virtual SerializeFormat::format_t format() const = 0;

    /// A new serializer (the caller deletes it) of the format for T and N. zv::LogicError
    /// "Format not implemented" (frames) or "Invalid Format" (JSON documents) otherwise.
    /// Exists for unsigned char, unsigned int, float, float2 with N 2 and 3, and Json::Value
    /// with N 1.
    static Serializer* makeSerializer(const SerializeFormat& format);
};

template <>
Serializer<Json::Value, 1>* Serializer<Json::Value, 1>::makeSerializer(const SerializeFormat& format);

} // namespace zv::framedata
