/*
 * Maps an archive entry's name to a path below a destination folder and writes the entry's bytes
 * there. extractionTarget creates nothing on disk: it gives nullopt for a name it refuses. The
 * writer opens its file on the first append or finish, and finish must follow the last append,
 * because destroying a writer whose file is still open deletes that file.
 */
#include "storage/utils/ExtractionTarget.h"

#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace zv::storage {

std::optional<fs::path> extractionTarget(const fs::path& destination, const std::string& entryName, bool isLink)
{
    // A NUL inside the name would end the C string passed to ::open early, so the path opened
    // would differ from the one checked here.
    if (isLink || entryName.empty() || entryName.front() == '/' || entryName.find('\0') != std::string::npos)
        return std::nullopt;
    const fs::path name(entryName);
    if (name.has_root_name() || name.has_root_directory() || !name.is_relative())
        return std::nullopt;
    fs::path target = destination;
    for (auto it = name.begin(); it != name.end(); ++it) {
        if (*it == "..")
            return std::nullopt;
        if (*it == "." || it->empty())
            continue;
        target /= *it;
        // A folder on the way that is a link would carry the file outside the destination.
        if (std::next(it) != name.end()) {
            boost::system::error_code error;
            // symlink_status looks at the link itself, not at what it points to. A folder that
            // does not exist yet is no link and passes.
            if (fs::is_symlink(fs::symlink_status(target, error)))
                return std::nullopt;
        }
    }
    // A name such as "." adds no element and would leave the destination folder itself as the
    // target.
    if (target == destination)
        return std::nullopt;
    return target;
}

bool writeExtractedFile(const fs::path& target, const char* data, std::size_t size)
{
    ExtractedFileWriter writer(target);
    return writer.append(data, size) && writer.finish();
}

ExtractedFileWriter::ExtractedFileWriter(const fs::path& target) : m_target(target) {}

bool ExtractedFileWriter::open()
{
    // The file is opened once per writer. After a failure or finish, m_fd is -1 and later calls
    // return false instead of truncating the file again.
    if (m_opened)
        return m_fd >= 0;
    m_opened = true;
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    m_fd = ::open(m_target.c_str(), flags, 0644);
    if (m_fd < 0 && errno == ELOOP) {
        // A link at the target: the file takes its place, the link's target stays untouched.
        if (::unlink(m_target.c_str()) != 0)
            return false;
        // O_EXCL makes this fail if something has appeared at the path since the unlink.
        m_fd = ::open(m_target.c_str(), flags | O_EXCL, 0644);
    }
    return m_fd >= 0;
}

ExtractedFileWriter::~ExtractedFileWriter()
{
    discard();
}

void ExtractedFileWriter::discard()
{
    if (m_fd < 0)
        return;
    // A file cut short (a full disk) is no copy of the entry: it goes, and errno stays the write's.
    const int error = errno;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_target.c_str());
    errno = error;
}

bool ExtractedFileWriter::append(const char* data, std::size_t size)
{
    if (!open())
        return false;
    // write may take fewer bytes than asked: of 10 bytes with 4 written, data moves on by 4 and 6
    // remain.
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            discard();
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ExtractedFileWriter::finish()
{
    if (!open())
        return false;
    // m_fd is given up before the close, so the destructor cannot close the same number twice. The
    // open above also creates the file of an entry without bytes.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) == 0)
        return true;
    const int error = errno;
    ::unlink(m_target.c_str());
    errno = error;
    return false;
}

} // namespace zv::storage
