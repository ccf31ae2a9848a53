#include "foundation/Path.h"

#include "foundation/PathUtils.h"

#include <boost/filesystem/path.hpp>

namespace zv {

// Narrow text is the native form here (UTF-8), so it is stored byte for byte.
Path::Path(const std::string& text) : m_path(text) {}
Path::Path(const char* text) : m_path(text ? std::string(text) : std::string()) {}
Path::Path(const QString& text) : m_path(text.toStdString()) {}
Path::Path(const boost::filesystem::path& path) : m_path(path.native()) {}
Path::Path(std::filesystem::path path) : m_path(std::move(path)) {}

Path::operator boost::filesystem::path() const
{
    return boost::filesystem::path(m_path.native());
}
Path::operator std::filesystem::path() const
{
    return m_path;
}

std::filesystem::path Path::asStd() const
{
    return m_path;
}
QString Path::asQString() const
{
    return qstringFromPath(boost::filesystem::path(m_path.native()));
}
std::string Path::asString() const
{
    return stringFromPath(boost::filesystem::path(m_path.native()));
}

Path Path::operator/(const std::string& text) const
{
    return Path(m_path / std::filesystem::path(text));
}
Path Path::operator/(const char* text) const
{
    return *this / std::string(text ? text : "");
}

Path Path::filename() const
{
    return Path(m_path.filename());
}

std::uint64_t Path::fileSize() const
{
    std::error_code error;
    const auto size = std::filesystem::file_size(m_path, error);
    if (error)
        throw std::filesystem::filesystem_error("file_size", m_path, error);
    return size;
}

Path Path::replaceExtension(std::string extension) const
{
    boost::filesystem::path copy(m_path.native());
    copy.replace_extension(boost::filesystem::path(extension));
    return Path(copy);
}

bool operator==(const Path& left, const Path& right)
{
    return left.asQString() == right.asQString();
}

} // namespace zv
