#pragma once

#include <ext/stdio_filebuf.h>

#include <filesystem>
#include <iostream>
#include <memory>

namespace volcodec {

/// A binary file as one seekable byte stream that also exposes its descriptor, so that bulk
/// payloads can be read with positioned reads and a rewritten trailer can be cut off.
class FileStream
{
public:
    enum class Mode
    {
        Read,  ///< existing file, read only
        Create ///< created or truncated, read and write
    };

    /// Null when the file cannot be opened.
    static std::unique_ptr<FileStream> open(const std::filesystem::path& path, Mode mode);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    std::iostream& stream() { return *m_stream; }
    /// Current size of the file, pending writes included; -1 when it cannot be told.
    long long size();
    /// Sends pending writes to the file.
    void flush();
    /// Reads exactly bytes at offset without moving the stream; false on a short read or error.
    /// Sees only what was flushed; safe to call from several threads at once.
    bool readAt(long long offset, void* destination, long long bytes);
    /// Cuts the file at size (pending writes are flushed first).
    bool truncate(long long size);

private:
    FileStream(int fd, std::ios_base::openmode mode);

    int m_fd;
    __gnu_cxx::stdio_filebuf<char> m_buffer;
    std::unique_ptr<std::iostream> m_stream;
};

} // namespace volcodec
