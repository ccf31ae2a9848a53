#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace zv::test {

/// Sets this process's umask and puts back the one before when it goes. The umask is the
/// process's: made where no other thread creates files meanwhile.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

/// The permission bits (and set-id and sticky bits) of whatever is at path, links not followed;
/// -1 when there is nothing.
inline int modeOf(const char* path)
{
    struct stat info = {};
    return ::lstat(path, &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

} // namespace zv::test
