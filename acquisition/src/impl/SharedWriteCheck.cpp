#include "impl/SharedWriteCheck.h"

#include <foundation/LockingProcesses.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace zv::acquisition::detail {
namespace {

struct FileId
{
    dev_t device;
    ino_t inode;
};

std::optional<int> numberOf(const std::string& text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

/// A flock or POSIX lock held on the file by another process. Open-file-description locks show no
/// owner here: their descriptor shows them (heldByAnotherProcess).
bool lockedByAnotherProcess(const FileId& file, int self)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, pid, where;
        fields >> id >> kind;
        if (kind == "->")
            continue; // a request waiting for the lock, not a holder
        fields >> mode >> access >> pid >> where;
        if (kind != "FLOCK" && kind != "POSIX")
            continue;
        unsigned int major = 0;
        unsigned int minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3)
            continue;
        if (makedev(major, minor) != file.device || static_cast<ino_t>(inode) != file.inode)
            continue;
        const std::optional<int> owner = numberOf(pid);
        if (!owner || *owner != self)
            return true;
    }
    return false;
}

/// The descriptor is open for writing, or holds a lock (its lock lines).
bool writesOrLocks(const std::filesystem::path& fdinfo)
{
    std::ifstream info(fdinfo);
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("lock:", 0) == 0)
            return true;
        if (line.rfind("flags:", 0) == 0) {
            const std::size_t start = line.find_first_not_of(" \t", 6);
            unsigned long flags = 0;
            if (start != std::string::npos
                && std::from_chars(line.data() + start, line.data() + line.size(), flags, 8).ec == std::errc()
                && (flags & O_ACCMODE) != O_RDONLY)
                return true;
        }
    }
    return false;
}

bool heldByAnotherProcess(const FileId& file, int self)
{
    std::error_code error;
    std::filesystem::directory_iterator processes("/proc", error);
    // Processes come and go while we look: an error ends that part of the walk.
    for (; !error && processes != std::filesystem::directory_iterator(); processes.increment(error)) {
        const std::optional<int> pid = numberOf(processes->path().filename().string());
        if (!pid || *pid == self)
            continue;
        std::error_code fdError;
        std::filesystem::directory_iterator descriptors(processes->path() / "fd", fdError);
        for (; !fdError && descriptors != std::filesystem::directory_iterator(); descriptors.increment(fdError)) {
            struct stat target
            {
            };
            if (::stat(descriptors->path().c_str(), &target) != 0 || target.st_dev != file.device
                || target.st_ino != file.inode)
                continue;
            if (writesOrLocks(processes->path() / "fdinfo" / descriptors->path().filename()))
                return true;
        }
    }
    return false;
}

} // namespace

bool openableForSharedWriting(const boost::filesystem::path& path)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status
    {
    };
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    ::close(descriptor);
    if (!regular)
        return false;
    const FileId file{status.st_dev, status.st_ino};
    const int self = static_cast<int>(::getpid());
    if (lockedByAnotherProcess(file, self))
        return false;
    try {
        // Nobody holds it (not even this process): no descriptor to look at.
        if (zv::lock::processesLockingFile(path).empty())
            return true;
    } catch (const std::exception&) {
        return true; // gone since it was opened: nothing stands in the way
    }
    return !heldByAnotherProcess(file, self);
}

} // namespace zv::acquisition::detail
