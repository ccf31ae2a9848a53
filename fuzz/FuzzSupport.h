#pragma once
// What every harness shares. A harness feeds one input to one reader, accepts the errors the
// reader documents and fails on anything else: a crash, an exception of another kind, or a
// round trip through the reader's writer that does not give the same thing back.
//
// Fuzzing builds (ZV_FUZZ) end the process on a failure, so that libFuzzer keeps the input; the
// replay test of the ordinary build (ZV_FUZZ_REPLAY) gets a HarnessFailure instead.

#include <zvtools/Exception.h>

#include <QByteArray>

namespace zv {
class Property;
}

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace zv::fuzz {

/// Deliberately not a std::exception: no harness catches it by accident.
struct HarnessFailure
{
    std::string what;
};

[[noreturn]] void fail(const std::string& what);

inline void check(bool condition, const char* what)
{
    if (!condition)
        fail(what);
}

inline std::string text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

/// The property the input's JSON text describes; null when the property reader refuses the text
/// with one of its documented errors (or reads nothing).
std::shared_ptr<Property> readProperty(const std::uint8_t* data, std::size_t size);

/// Gives the rest of the input to the reader its first byte picks (modulo their number); an
/// empty input reaches none.
inline void pickReader(const std::uint8_t* data, std::size_t size,
                       std::initializer_list<void (*)(const QByteArray&)> readers)
{
    if (size < 1)
        return;
    const QByteArray file = bytes(data + 1, size - 1);
    (*(readers.begin() + data[0] % readers.size()))(file);
}

/// A frame as the frame serializers give it: the elements and the extent of each dimension.
template <typename T, std::size_t N>
struct Frame
{
    std::unique_ptr<T[]> elements;
    std::array<int, N> dims{};

    std::size_t count() const
    {
        std::size_t count = 1;
        for (int extent : dims)
            count *= static_cast<std::size_t>(extent);
        return count;
    }
};

/// Reads file with serializer into frame; false when the reader refuses the file with the
/// exception it documents.
template <typename T, std::size_t N, typename Serializer>
bool readFrame(const Serializer& serializer, const QByteArray& file, Frame<T, N>& frame)
{
    try {
        auto [data, size] = serializer.unserialize(file);
        frame.elements.reset(data);
        frame.dims = size;
    } catch (const zv::Exception&) {
        return false;
    }
    return true;
}

/// Writes frame with serializer and reads the result back, which must keep the dimensions.
/// The frame read back, for the checks that depend on the format.
template <typename T, std::size_t N, typename Serializer>
Frame<T, N> writeAndReread(const Serializer& serializer, const Frame<T, N>& frame)
{
    const QByteArray written = serializer.serialize(frame.elements.get(), frame.dims);
    auto [data, size] = serializer.unserialize(written);
    Frame<T, N> reread{std::unique_ptr<T[]>(data), size};
    check(reread.dims == frame.dims, "dimensions after a round trip");
    return reread;
}

} // namespace zv::fuzz

// Each harness defines it; the replay build renames it per harness (see CMakeLists.txt).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
