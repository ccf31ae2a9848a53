/*
 * Opens a regular file once and serves it two ways: a buffered iostream over the descriptor, and
 * positioned reads that bypass that buffer. Size and truncation work on the descriptor, so they
 * flush the stream first.
 */
#include "FileStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace volcodec {

std::unique_ptr<FileStream> FileStream::open(const std::filesystem::path& path, Mode mode)
{
    const int flags = mode == Mode::Read ? O_RDONLY : O_RDWR | O_CREAT | O_TRUNC;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    struct stat status
    {
    };
    // A directory can be opened read-only, so the file type is checked here. Until a FileStream
    // takes the descriptor, it has to be closed by hand.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const auto openMode =
        mode == Mode::Read ? std::ios::in | std::ios::binary : std::ios::in | std::ios::out | std::ios::binary;
    return std::unique_ptr<FileStream>(new FileStream(fd, openMode));
}

FileStream::FileStream(int fd, std::ios_base::openmode mode)
    : m_fd(fd), m_buffer(fd, mode), m_stream(std::make_unique<std::iostream>(&m_buffer))
{
}

// The buffer owns the descriptor and closes it.
FileStream::~FileStream() = default;

long long FileStream::size()
{
    m_stream->flush();
    struct stat status
    {
    };
    if (::fstat(m_fd, &status) != 0)
        return -1;
    return static_cast<long long>(status.st_size);
}

bool FileStream::readAt(long long offset, void* destination, long long bytes)
{
    if (offset < 0 || bytes < 0)
        return false;
    auto* out = static_cast<char*>(destination);
    while (bytes > 0) {
        // pread may return fewer bytes than asked, so the loop resumes where it stopped. One call
        // asks for at most 1 GiB; a 3 GiB request takes three calls or more.
        const ssize_t got = ::pread(m_fd, out, static_cast<std::size_t>(std::min<long long>(bytes, 1LL << 30)),
                                    static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += got;
        bytes -= got;
    }
    return true;
}

void FileStream::flush()
{
    m_stream->flush();
}

bool FileStream::truncate(long long size)
{
    m_stream->flush();
    return ::ftruncate(m_fd, static_cast<off_t>(size)) == 0;
}

} // namespace volcodec
