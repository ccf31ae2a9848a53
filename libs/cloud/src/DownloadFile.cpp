#include "DownloadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace zv::cloud {

namespace {

/// The process's umask without changing it (umask() itself would race with other threads).
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

} // namespace

DownloadFile::DownloadFile(boost::filesystem::path destination) : m_destination(std::move(destination))
{
    const auto folder = m_destination.parent_path();
    m_temporary = ((folder.empty() ? boost::filesystem::path(".") : folder)
                   / ("." + m_destination.filename().string() + ".XXXXXX.part"))
                      .string();
    m_fd = ::mkstemps(m_temporary.data(), 5);
    if (m_fd < 0)
        m_temporary.clear();
}

DownloadFile::~DownloadFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

bool DownloadFile::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool DownloadFile::restart()
{
    return ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0;
}

bool DownloadFile::commit()
{
    // A replaced file keeps its permissions; a new one gets those of a plain creation.
    struct stat existing
    {
    };
    const mode_t mode =
        ::stat(m_destination.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~currentUmask());
    if (::fchmod(m_fd, mode) != 0 || ::fsync(m_fd) != 0)
        return false;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        return false;
    if (::rename(m_temporary.c_str(), m_destination.c_str()) != 0)
        return false;
    m_temporary.clear();
    return true;
}

} // namespace zv::cloud
