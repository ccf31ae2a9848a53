#include "ProcessTree.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <logging/Logger.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zv::kelvo_analytics {
namespace {

// The parent id of /proc/<pid>/stat: the field after the state, behind the parenthesised name
// (which may itself hold blanks and parentheses); 0 when the process is gone. Read with plain
// system calls: a process that ends between the open and the read fails the read, and a stream
// would throw from inside the kill of a tree.
int parentOf(const char* pidText)
{
    const std::string path = std::string("/proc/") + pidText + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[1024];
    std::size_t size = 0;
    while (size < sizeof(buffer) - 1) {
        const ssize_t read = ::read(fd, buffer + size, sizeof(buffer) - 1 - size);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        size += static_cast<std::size_t>(read);
    }
    ::close(fd);
    const std::string_view content(buffer, size);
    const auto close = content.rfind(')');
    if (close == std::string_view::npos || close + 4 >= content.size())
        return 0;
    buffer[size] = '\0';
    return static_cast<int>(std::strtol(buffer + close + 4, nullptr, 10));
}

std::multimap<int, int> childrenByParent()
{
    std::multimap<int, int> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return children;
    while (const dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9')
            continue;
        const int parent = parentOf(name);
        if (parent > 0)
            children.emplace(parent, std::atoi(name));
    }
    ::closedir(proc);
    return children;
}

int openProcess(int pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Signals exactly the process the descriptor was opened for, even if its id was reused since.
void signalProcess(int pidfd, int signal)
{
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

} // namespace

std::vector<int> descendantsOf(int pid)
{
    const auto children = childrenByParent();
    std::vector<int> found;
    std::vector<int> parents{pid};
    std::set<int> seen{pid};
    while (!parents.empty()) {
        const int parent = parents.back();
        parents.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            if (seen.insert(it->second).second) {
                found.push_back(it->second);
                parents.push_back(it->second);
            }
        }
    }
    return found;
}

void killProcessTree(int pid, int leaderFd)
{
    if (pid <= 0 || leaderFd < 0)
        return;
    // Stopped processes cannot start new ones: hold the group still, then collect the
    // descendants (also those that left the group) until no new one appears. Their parent links
    // vanish once their parents end, so they are collected before anything is killed.
    signalProcess(leaderFd, SIGSTOP);
    ::kill(-pid, SIGSTOP);
    std::map<int, int> held;
    for (int round = 0; round < 8; ++round) {
        bool grew = false;
        for (const int descendant : descendantsOf(pid)) {
            if (held.count(descendant))
                continue;
            const int pidfd = openProcess(descendant);
            if (pidfd < 0)
                continue;
            signalProcess(pidfd, SIGSTOP);
            held.emplace(descendant, pidfd);
            grew = true;
        }
        if (!grew)
            break;
    }
    int failure = 0;
    if (::kill(-pid, SIGKILL) != 0 && errno != ESRCH)
        failure = errno;
    signalProcess(leaderFd, SIGKILL);
    for (const auto& [descendant, pidfd] : held) {
        signalProcess(pidfd, SIGKILL);
        ::close(pidfd);
    }
    if (failure != 0)
        analyticsLog()->warn("{}:{} Process {} could not be terminated (error code: {})", ZV_HERE, pid, failure);
}

} // namespace zv::kelvo_analytics
