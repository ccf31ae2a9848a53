#pragma once

// The file a download is written to: a hidden temporary file in the destination's folder that
// replaces the destination only when the whole body has arrived. Dropped without commit it is
// removed, and the destination stays as it was.

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <string>

namespace zv::cloud {

class DownloadFile
{
public:
    explicit DownloadFile(boost::filesystem::path destination);
    ~DownloadFile();
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    /// False when the temporary file could not be created.
    bool isOpen() const { return m_fd >= 0; }
    bool write(const char* data, std::size_t size);
    /// Empties the file for another attempt.
    bool restart();
    /// Flushes the file to the disk and renames it over the destination.
    bool commit();

private:
    boost::filesystem::path m_destination;
    std::string m_temporary;
    int m_fd = -1;
};

} // namespace zv::cloud
