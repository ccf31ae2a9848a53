#pragma once

// Little-endian reads and writes of fixed-width values on byte streams. The platform is
// little-endian, so a value's bytes are its storage.

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <type_traits>

namespace volcodec::io {

/// Reads one value; false (and the value untouched) when the stream failed.
template <class T>
bool read(std::istream& stream, T& value)
{
    static_assert(std::is_arithmetic_v<T>);
    char bytes[sizeof(T)];
    if (!stream.read(bytes, sizeof(T)))
        return false;
    std::memcpy(&value, bytes, sizeof(T));
    return true;
}

template <class T>
void write(std::ostream& stream, T value)
{
    static_assert(std::is_arithmetic_v<T>);
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    stream.write(bytes, sizeof(T));
}

/// Writes count zero bytes.
inline void zeros(std::ostream& stream, std::streamoff count)
{
    static const char nothing[64] = {};
    while (count > 0) {
        const auto piece = std::min<std::streamoff>(count, sizeof(nothing));
        stream.write(nothing, piece);
        count -= piece;
    }
}

} // namespace volcodec::io
