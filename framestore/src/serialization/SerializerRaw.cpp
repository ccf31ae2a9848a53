/*
 * Turns a frame into a flat byte array and back: a 32-bit type code, a 32-bit dimension count, one
 * 64-bit extent per dimension, then the elements as they lie in memory. Numbers are copied byte
 * for byte, so writer and reader need the same byte order. Reading takes an array only when its
 * type, dimension count and exact length agree with the template arguments and the stored extents,
 * and throws otherwise.
 */
#include "framestore/serialization/SerializerRaw.h"

#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zv::framedata {
namespace {

// The codes are part of the stored format, so existing ones must keep their numbers. The general
// template has no body: a type without a specialization cannot be built.
template <typename T>
constexpr std::int32_t typeCode();
template <>
constexpr std::int32_t typeCode<unsigned char>()
{
    return 0;
}
template <>
constexpr std::int32_t typeCode<float>()
{
    return 1;
}
template <>
constexpr std::int32_t typeCode<float2>()
{
    return 2;
}
template <>
constexpr std::int32_t typeCode<unsigned int>()
{
    return 3;
}

// Callers check the length first. GCC cannot know that and, seeing that an empty array's data
// is a one-byte static, warns about reads past it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
template <typename V>
V readAt(const QByteArray& bytes, std::size_t offset)
{
    V value;
    std::memcpy(&value, bytes.constData() + offset, sizeof(V));
    return value;
}
#pragma GCC diagnostic pop

// The width written is that of V, hence the casts to fixed-size types in writeHeader.
template <typename V>
void append(QByteArray& bytes, V value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(V));
}

template <std::size_t N>
std::uint64_t elementCount(const std::array<int, N>& dims)
{
    std::uint64_t count = 1;
    for (int extent : dims)
        count *= static_cast<std::uint64_t>(extent);
    return count;
}

} // namespace

template <typename T, std::size_t N>
void SerializerRaw<T, N>::writeHeader(const Dimensions& dims, QByteArray& bytes)
{
    // A float frame of 2 x 3 gives 1, 2, 2, 3 in 4 + 4 + 8 + 8 = 24 bytes; with 24 bytes of
    // elements the array holds 48.
    append(bytes, typeCode<T>());
    append(bytes, static_cast<std::int32_t>(N));
    for (int extent : dims)
        append(bytes, static_cast<std::int64_t>(extent));
}

template <typename T, std::size_t N>
QByteArray SerializerRaw<T, N>::serialize(const T* data, const Dimensions& dims) const
{
    const std::uint64_t payload = elementCount(dims) * sizeof(T);
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(8 + 8 * N + payload));
    writeHeader(dims, bytes);
    bytes.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(payload));
    return bytes;
}

template <typename T, std::size_t N>
std::tuple<T*, typename SerializerRaw<T, N>::Dimensions> SerializerRaw<T, N>::unserialize(const QByteArray& bytes) const
{
    const auto size = static_cast<std::uint64_t>(bytes.size());
    constexpr std::uint64_t headerSize = 8 + 8 * N;
    // Each length check covers the reads that follow it, so a short array is refused before readAt
    // can run past its end.
    if (size < 4)
        logAndThrow<RuntimeError>(ZV_HERE, "Bad data size.");
    if (readAt<std::int32_t>(bytes, 0) != typeCode<T>())
        logAndThrow<RuntimeError>(ZV_HERE, "Bad data type.");
    if (size < 8)
        logAndThrow<RuntimeError>(ZV_HERE, "Bad data size.");
    if (readAt<std::int32_t>(bytes, 4) != static_cast<std::int32_t>(N))
        logAndThrow<RuntimeError>(ZV_HERE, "Bad number of dimensions.");
    if (size < headerSize)
        logAndThrow<RuntimeError>(ZV_HERE, "Bad data size.");

    Dimensions dims{};
    // Written as sign-extended 32-bit extents: anything else is not a frame of this format.
    unsigned __int128 expected = headerSize;
    // Three extents just below 2^31 multiply to almost 2^93, which would wrap in 64 bits and could
    // then match a small array.
    unsigned __int128 count = 1;
    for (std::size_t i = 0; i < N; ++i) {
        const auto extent = readAt<std::int64_t>(bytes, 8 + 8 * i);
        if (extent < 0 || extent > INT_MAX)
            logAndThrow<RuntimeError>(ZV_HERE, "Bad data size.");
        dims[i] = static_cast<int>(extent);
        count *= static_cast<std::uint64_t>(extent);
    }
    expected += count * sizeof(T);
    if (expected != size)
        logAndThrow<RuntimeError>(ZV_HERE, "Bad data size.");

    // The narrowing loses nothing, since the size comparison has bounded count by the array's
    // length. A zero extent gives an empty array.
    const auto elements = static_cast<std::size_t>(count);
    std::unique_ptr<T[]> result(new T[elements]);
    std::memcpy(static_cast<void*>(result.get()), bytes.constData() + headerSize, elements * sizeof(T));
    // The caller takes ownership and must free the elements with delete[].
    return {result.release(), dims};
}

template class SerializerRaw<unsigned char, 2>;
template class SerializerRaw<unsigned char, 3>;
template class SerializerRaw<unsigned int, 2>;
template class SerializerRaw<unsigned int, 3>;
template class SerializerRaw<float, 2>;
template class SerializerRaw<float, 3>;
template class SerializerRaw<float2, 2>;
template class SerializerRaw<float2, 3>;

} // namespace zv::framedata
