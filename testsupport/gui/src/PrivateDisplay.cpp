#include "testsupport/PrivateDisplay.h"

#include "testsupport/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zv::test {

namespace {

std::string randomCookie()
{
    std::random_device device;
    std::string cookie;
    static constexpr char HEX[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        cookie += HEX[device() % 16];
    return cookie;
}

void addCookie(const std::string& file, const std::string& display, const std::string& cookie)
{
    const ChildOutcome outcome = runProgram({"xauth", "-q", "-f", file, "add", display, "MIT-MAGIC-COOKIE-1", cookie});
    if (!outcome.exited || outcome.exitCode != 0)
        throw std::runtime_error("xauth could not add the private display's cookie: " + outcome.output);
}

} // namespace

PrivateDisplay::PrivateDisplay()
{
    const std::string auth = xauthority();
    std::ofstream(auth).flush();
    const std::string cookie = randomCookie();
    // The server takes the cookie whatever display number its entry names.
    addCookie(auth, ":0", cookie);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the private display");
    const std::string log = (m_dir / "xvfb.log").string();
    std::vector<std::string> arguments{"Xvfb",      "-displayfd", "3",        "-screen", "0", "1920x1080x24",
                                       "-nolisten", "tcp",        "-noreset", "-auth",   auth};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        throw std::runtime_error("could not fork the private display");
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (pipeEnds[1] == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(pipeEnds[1], 3);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    m_pid = pid;
    ::close(pipeEnds[1]);
    // Xvfb writes its display number once it accepts connections; end of file when it fails.
    std::string number;
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            break;
        number += c;
    }
    ::close(pipeEnds[0]);
    if (number.empty()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
        throw std::runtime_error("Xvfb did not start: " + readFile(log));
    }
    m_name = ":" + number;
    addCookie(auth, m_name, cookie);
}

PrivateDisplay::~PrivateDisplay()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string PrivateDisplay::xauthority() const
{
    return (m_dir / "Xauthority").string();
}

} // namespace zv::test
