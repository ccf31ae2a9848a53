#include "testsupport/OtherUser.h"

#include <cerrno>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zv::test {

std::string otherUserUnavailable()
{
    if (::geteuid() != 0)
        return "only root can act as another user; this test runs as user " + std::to_string(::geteuid());
    return {};
}

int runShellAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& command)
{
    // Everything the child needs is made before the fork: another thread may hold the allocator's
    // lock at that moment.
    const std::vector<gid_t> supplementary = groups;
    const char* const text = command.c_str();
    const pid_t child = ::fork();
    if (child < 0)
        return 126;
    if (child == 0) {
        if (::setgroups(supplementary.size(), supplementary.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        ::execl("/bin/sh", "sh", "-c", text, static_cast<char*>(nullptr));
        ::_exit(126);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 126;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 126;
}

} // namespace zv::test
