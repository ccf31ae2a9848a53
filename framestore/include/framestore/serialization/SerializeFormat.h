#pragma once

// The byte formats of one frame, with the texts storage records them under and the file
// extensions. The numbers and texts are written into archives: they never change.

#include <cstdint>
#include <string>

struct SerializeFormat
{
    enum format_t : std::int32_t
    {
        TIFF = 0,       // typed TIFF, one directory per plane
        RAW = 1,        // raw header plus the elements
        TIFF8 = 2,      // 8-bit codes with the value range in tag 65000
        TIFF16 = 3,     // 16-bit codes with the value range in tag 65000
        TIFF8_JPEG = 4, // TIFF8 with JPEG compression; recorded as "tiff8"
        JPG = 5,        // named only: no serializer writes it
        JSON = 6
    };

    SerializeFormat(format_t format) : m_format(format) {}
    SerializeFormat(const SerializeFormat&) = default;
    SerializeFormat(SerializeFormat&&) = default;
    SerializeFormat& operator=(const SerializeFormat&) = default;
    SerializeFormat& operator=(SerializeFormat&&) = default;
    ~SerializeFormat() = default;

    format_t format() const { return m_format; }

    /// The value whose text is exactly text; zv::InvalidArgument otherwise. "tiff8" gives TIFF8.
    static format_t formatFromString(const std::string& text);
    /// The text of values 0 to 6; for others name when set, else zv::LogicError.
    static std::string formatToString(const SerializeFormat& format);
    /// "tiff", "raw" or "json"; for JPG and unknown values name when set, else zv::LogicError.
    static std::string extension(const SerializeFormat& format);

    /// Fallback text of values without one of their own; no operation here sets it.
    std::string name;

private:
    format_t m_format;
};
