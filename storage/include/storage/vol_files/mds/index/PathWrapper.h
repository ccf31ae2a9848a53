#pragma once

// Where one file of a newer-form index is stored: its format, the protocol and the path, written
// as one text "<format>@<prefix><path>", e.g. tiff@./holo/0001.tiff. The path is only parsed
// here, never resolved: readers reach files through an accessor, which checks the name.

#include <framestore/serialization/SerializeFormat.h>
#include <storage/vol_files/index/AcquiredFile.h>

#include <ostream>
#include <string>

namespace zv::storage::mds {

class PathWrapper
{
public:
    using protocol_t = storage::AcquiredFile::protocol_t;

    /// An empty relative path in TIFF format.
    PathWrapper();
    PathWrapper(const std::string& path, SerializeFormat::format_t format, protocol_t protocol);
    PathWrapper(const PathWrapper& other);
    PathWrapper& operator=(const PathWrapper& other);

    /// Path text, format and protocol all equal.
    bool operator==(const PathWrapper& other) const;
    bool operator!=(const PathWrapper& other) const { return !(*this == other); }

    /// Without the protocol prefix.
    const std::string& path() const { return m_path; }
    SerializeFormat::format_t format() const { return m_format; }
    protocol_t protocol() const { return m_protocol; }

    /// The text form; a path read with "https://" is written with "http://".
    std::string str() const;

    /// Splits at the first "@" (without one, both parts are the whole text); an unknown format
    /// or protocol prefix is logged and fails with zv::InvalidArgument.
    static PathWrapper fromString(const std::string& text);
    /// "file://", "http://" or "./"; any other value fails with zv::LogicError.
    static std::string protocolToString(protocol_t protocol);
    /// The protocol whose prefix starts the text ("./", "file://", "http://", "https://");
    /// zv::InvalidArgument "String "<text>" is not a valid protocol" otherwise.
    static protocol_t protocolFromString(const std::string& text);

private:
    std::string m_path;
    SerializeFormat::format_t m_format;
    protocol_t m_protocol;
};

std::ostream& operator<<(std::ostream& stream, const PathWrapper& path);

} // namespace zv::storage::mds
