/*
 * Finds the programs that have a file open by walking /proc, where each process has a folder named
 * after its number. The file is identified by device and inode, and every descriptor of a process
 * is compared with that pair. Having the file open is what counts; file locks are not examined.
 * Processes that cannot be inspected are passed over, so the result is what this user could see
 * during the walk.
 */
#include "foundation/LockingProcesses.h"

#include "foundation/PathUtils.h"

#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace zv::lock {
namespace {

struct Holder
{
    int pid;
    std::string name;
};

std::string programName(const std::filesystem::path& processDir)
{
    std::error_code error;
    // The exe link may be unreadable, for instance for another user's process; the name then comes
    // from comm, which Linux cuts to 15 characters.
    const auto executable = std::filesystem::read_symlink(processDir / "exe", error);
    if (!error && !executable.empty()) {
        std::string name = executable.filename().string();
        // An executable replaced while running still names the process.
        constexpr std::string_view deleted = " (deleted)";
        // The suffix has 10 characters, so "tool (deleted)" shrinks from 14 to 4 and leaves
        // "tool". The strict comparison keeps the name from becoming empty.
        if (name.size() > deleted.size() && name.ends_with(deleted))
            name.resize(name.size() - deleted.size());
        return name;
    }
    std::ifstream comm(processDir / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool holdsFile(const std::filesystem::path& processDir, dev_t device, ino_t inode)
{
    std::error_code error;
    std::filesystem::directory_iterator descriptors(processDir / "fd", error);
    if (error)
        return false; // the process ended, or its descriptors are not ours to see
    // Processes come and go while we look: an error just ends the walk.
    for (; !error && descriptors != std::filesystem::directory_iterator(); descriptors.increment(error)) {
        struct stat target
        {
        };
        // stat follows the descriptor's link to the open file. Inode numbers repeat across file
        // systems, so the device must match too; another hard link to the same file matches as
        // well.
        if (::stat(descriptors->path().c_str(), &target) == 0 && target.st_dev == device && target.st_ino == inode)
            return true;
    }
    return false;
}

} // namespace

std::vector<std::string> processesLockingFile(const boost::filesystem::path& path)
{
    // A missing file throws, whereas a stat failure further down gives an empty list.
    if (boost::filesystem::status(path).type() == boost::filesystem::file_not_found)
        throw std::runtime_error("File not found");

    auto log = logger::getLogger("Foundation");
    std::vector<std::string> result;
    struct stat file
    {
    };
    if (::stat(path.c_str(), &file) != 0) {
        // Saved at once, because the calls made for logging may change errno.
        const int error = errno;
        log->trace("{}:{} stat {} returned {}", ZV_HERE, stringFromPath(path), error);
        return result;
    }

    std::vector<Holder> holders;
    std::error_code error;
    std::filesystem::directory_iterator processes("/proc", error);
    for (; !error && processes != std::filesystem::directory_iterator(); processes.increment(error)) {
        const auto& entry = *processes;
        const std::string name = entry.path().filename().string();
        int pid = 0;
        const auto [end, parseError] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name must be a number: "123" passes, "self" does not parse, and "12ab" stops
        // after 12, short of the end.
        if (parseError != std::errc() || end != name.data() + name.size())
            continue;
        if (holdsFile(entry.path(), file.st_dev, file.st_ino))
            holders.push_back({pid, programName(entry.path())});
    }
    // An error ends the walk early, but the holders found so far are still returned.
    if (error)
        log->trace("{}:{} Listing /proc returned {}", ZV_HERE, error.value());
    log->trace("{}:{} {} processes hold {}", ZV_HERE, holders.size(), stringFromPath(path));
    for (std::size_t i = 0; i < holders.size(); ++i) {
        log->trace("{}:{} {}.strAppName = {}", ZV_HERE, i, holders[i].name);
        log->trace("{}:{} {}.Process.dwProcessId = {}", ZV_HERE, i, holders[i].pid);
        // One entry for each process, so a program running twice with the file open is listed
        // twice.
        result.push_back(holders[i].name);
    }
    return result;
}

} // namespace zv::lock
