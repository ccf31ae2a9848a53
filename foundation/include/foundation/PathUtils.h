#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include <QString>

#include <cstdint>
#include <string>

namespace zv {

boost::filesystem::path pathFromQString(const QString& text);
QString qstringFromPath(const boost::filesystem::path& path);
/// Decodes UTF-8; malformed bytes are dropped, never reported.
boost::filesystem::path pathFromString(const std::string& text);
/// Encodes UTF-8; what cannot be encoded is dropped.
std::string stringFromPath(const boost::filesystem::path& path);

/// The path itself when nothing is there, else the first free "<base> (<n>)<ext>" sibling:
/// report.txt -> report (1).txt; scan (4).vol -> scan (5).vol.
boost::filesystem::path getAvailablePath(const boost::filesystem::path& path);
/// Bytes available to the calling user on the volume of the folder (or of the parent folder of
/// anything else); logs and rethrows the error of the space query.
std::uint64_t getAvailableSpace(const boost::filesystem::path& path);
/// The path relative to base, resolved against the file system when possible, else lexically.
boost::filesystem::path relative(const boost::filesystem::path& path, const boost::filesystem::path& base);

/// Replaces each character that Windows forbids in file names ( \ / : * ? " < > | ) with "_".
/// A pure text rule: archives written here are read on Windows too.
std::string validWindowsFilename(const std::string& text);

/// SHA-1 of the text (up to its first NUL byte) in 40 lower-case hexadecimal digits.
std::string sha1FromString(const std::string& text);
/// Name-based UUID version 5 in the nil namespace, named by sha1FromString(text).
boost::uuids::uuid uuidFromString(const std::string& text);

} // namespace zv
