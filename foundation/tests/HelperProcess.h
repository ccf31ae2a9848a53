#pragma once

// The foundation's test helper program as a real child process of the test, and waiting for a
// process to end with a time limit.

#include <testsupport/PeerProcess.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

namespace zv::test {

/// The helper with the arguments; its standard error goes to the test's own.
class HelperProcess : public PeerProcess
{
public:
    explicit HelperProcess(const std::vector<std::string>& arguments)
        : PeerProcess(withProgram(arguments), {}, Errors::Inherited)
    {
    }

    /// The next line the helper prints, without surrounding blanks; empty when none comes in time.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::string line = nextLine(timeout).value_or("");
        const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
        line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), blank));
        line.erase(std::find_if_not(line.rbegin(), line.rend(), blank).base(), line.end());
        return line;
    }

private:
    static std::vector<std::string> withProgram(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{ZV_FOUNDATION_TEST_HELPER};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return argv;
    }
};

/// True once the process has ended (or was already gone), false when it still runs at the limit.
inline bool waitForProcessEnd(int pid, std::chrono::milliseconds timeout)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return true;
    pollfd entry{pidfd, POLLIN, 0};
    const bool ended = ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    ::close(pidfd);
    return ended;
}

} // namespace zv::test
