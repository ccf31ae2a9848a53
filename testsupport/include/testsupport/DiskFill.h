#pragma once

// Filling a real file system to its last byte, for the tests of full disks. Header-only, so that
// the Python modules' test support, which does not link this library, fills the same way.

#include <cstddef>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace zv::test {

/// Fills the file system that holds filler by appending to that file until not one byte more
/// fits; removing filler frees the space again.
inline void fillDisk(const std::filesystem::path& filler)
{
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::vector<char> chunk(std::size_t{1} << 20, 'x');
    for (std::size_t size = chunk.size(); size > 0; size /= 2) {
        while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
}

} // namespace zv::test
