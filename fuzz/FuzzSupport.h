#pragma once
// What every harness shares. A harness feeds one input to one reader, accepts the errors the
// reader documents and fails on anything else: a crash, an exception of another kind, or a
// round trip through the reader's writer that does not give the same thing back.
//
// Fuzzing builds (ZV_FUZZ) end the process on a failure, so that libFuzzer keeps the input; the
// replay test of the ordinary build (ZV_FUZZ_REPLAY) gets a HarnessFailure instead.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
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

} // namespace zv::fuzz

// Each harness defines it; the replay build renames it per harness (see CMakeLists.txt).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
