#pragma once

// The records of a zip file in zip64 form, encoded and decoded without any file: the fixed
// layout values, little-endian fields, the central-directory record and the zip64 extra field.
// Pure functions over bytes, so that the fuzz harness reaches the decoder directly.

#include "accessors/zip64/Zip64Archive.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::storage::zip64 {

inline constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
inline constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
inline constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
inline constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
inline constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
inline constexpr std::size_t LOCAL_HEADER_SIZE = 30;
inline constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
inline constexpr std::size_t END_SIZE = 22;
inline constexpr std::size_t ZIP64_END_SIZE = 56;
inline constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
inline constexpr std::uint32_t MAX32 = 0xFFFFFFFFu;
inline constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
inline constexpr std::uint16_t VERSION_ZIP64 = 45;
inline constexpr std::uint16_t MADE_BY_UNIX = 3;
inline constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
inline constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
inline constexpr std::uint16_t FLAG_UTF8 = 0x0800;
inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_DEFLATE = 8;

inline std::uint16_t get16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t get64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

inline void put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

inline void put32(std::string& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

inline void put64(std::string& out, std::uint64_t value)
{
    put32(out, static_cast<std::uint32_t>(value & MAX32));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

inline std::uint32_t clamp32(std::uint64_t value)
{
    return value >= MAX32 ? MAX32 : static_cast<std::uint32_t>(value);
}

// Little-endian fields into a fixed buffer: the directory is encoded on every change, so this
// runs for every entry of the archive each time.
inline unsigned char* store16(unsigned char* p, std::uint16_t value)
{
    p[0] = static_cast<unsigned char>(value & 0xFF);
    p[1] = static_cast<unsigned char>(value >> 8);
    return p + 2;
}

inline unsigned char* store32(unsigned char* p, std::uint32_t value)
{
    return store16(store16(p, static_cast<std::uint16_t>(value & 0xFFFF)), static_cast<std::uint16_t>(value >> 16));
}

inline unsigned char* store64(unsigned char* p, std::uint64_t value)
{
    return store32(store32(p, static_cast<std::uint32_t>(value & MAX32)), static_cast<std::uint32_t>(value >> 32));
}

/// Appends the entry's central-directory record, with a zip64 field for each value that needs one.
void appendCentralRecord(std::string& out, const Entry& entry);

/// Reads the zip64 extra field of a header: each value that is 0xFFFFFFFF in the fixed part
/// comes from the field, in the order size, compressed size, offset. False when a value the
/// fixed part defers to is missing.
bool readZip64Extra(const unsigned char* extra, std::size_t length, std::uint64_t& size, std::uint64_t& compressedSize,
                    std::uint64_t* offset, bool& found);

/// Decodes the central-directory record at the start of available bytes at data into entry, and
/// its whole length (fixed part, name, extra field, comment) into length; zip64 tells whether a
/// zip64 field gave a value that the fixed part defers to. NO_ERROR, or the error that refuses
/// the record (INVALID_HEADER_OR_CORRUPTED, UNSUPPORTED_MULTIDISK).
int decodeCentralRecord(const unsigned char* data, std::size_t available, Entry& entry, std::size_t& length,
                        bool& zip64);

} // namespace zv::storage::zip64
