#include "storage/vol_files/mds/index/PathWrapper.h"

#include "storage/LogAndThrow.h"

#include <zvtools/Exception.h>

namespace zv::storage::mds {

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::size_t prefixLength(const std::string& rest, PathWrapper::protocol_t protocol)
{
    switch (protocol) {
    case storage::AcquiredFile::FILE:
        return 7;
    case storage::AcquiredFile::HTTP:
        return startsWith(rest, "http://") ? 7 : 8;
    case storage::AcquiredFile::RELATIVE:
        return 2;
    }
    return 0;
}

} // namespace

PathWrapper::PathWrapper() : m_format(SerializeFormat::TIFF), m_protocol(storage::AcquiredFile::RELATIVE) {}

PathWrapper::PathWrapper(const std::string& path, SerializeFormat::format_t format, protocol_t protocol)
    : m_path(path), m_format(format), m_protocol(protocol)
{
}

PathWrapper::PathWrapper(const PathWrapper& other) = default;

PathWrapper& PathWrapper::operator=(const PathWrapper& other) = default;

bool PathWrapper::operator==(const PathWrapper& other) const
{
    return m_path == other.m_path && m_format == other.m_format && m_protocol == other.m_protocol;
}

std::string PathWrapper::str() const
{
    return SerializeFormat::formatToString(SerializeFormat(m_format)) + "@" + protocolToString(m_protocol) + m_path;
}

PathWrapper PathWrapper::fromString(const std::string& text)
{
    const auto at = text.find('@');
    const std::string formatText = at == std::string::npos ? text : text.substr(0, at);
    const std::string rest = at == std::string::npos ? text : text.substr(at + 1);
    const SerializeFormat::format_t format = SerializeFormat::formatFromString(formatText);
    const protocol_t protocol = protocolFromString(rest);
    return PathWrapper(rest.substr(prefixLength(rest, protocol)), format, protocol);
}

std::string PathWrapper::protocolToString(protocol_t protocol)
{
    switch (protocol) {
    case storage::AcquiredFile::FILE:
        return "file://";
    case storage::AcquiredFile::HTTP:
        return "http://";
    case storage::AcquiredFile::RELATIVE:
        return "./";
    }
    logAndThrow<LogicError>(ZV_HERE, "Enum for protocol has no string representation");
}

PathWrapper::protocol_t PathWrapper::protocolFromString(const std::string& text)
{
    if (startsWith(text, "./"))
        return storage::AcquiredFile::RELATIVE;
    if (startsWith(text, "file://"))
        return storage::AcquiredFile::FILE;
    if (startsWith(text, "http://") || startsWith(text, "https://"))
        return storage::AcquiredFile::HTTP;
    logAndThrow<InvalidArgument>(ZV_HERE, "String \"" + text + "\" is not a valid protocol");
}

std::ostream& operator<<(std::ostream& stream, const PathWrapper& path)
{
    return stream << path.str();
}

} // namespace zv::storage::mds
