#include "testsupport/ChildProcess.h"

#include "ChildWaiting.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zv::test {

ChildOutcome collectChild(pid_t pid, int outputFd, std::chrono::milliseconds timeout)
{
    ChildOutcome outcome;
    outcome.pid = static_cast<int>(pid);
    // The child is a program of this build, as slow as this one.
    timeout = scaled(timeout);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // After a kill, whatever still holds the pipe gets a short while to let go.
    auto drainUntil = deadline;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            (outcome.timedOut ? drainUntil : deadline) - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (outcome.timedOut)
                break;
            outcome.timedOut = true;
            // The child leads its own process group: this ends what it started, too.
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            drainUntil = std::chrono::steady_clock::now() + 2s;
            continue;
        }
        pollfd poller{outputFd, POLLIN, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(outputFd, buffer, sizeof buffer);
        if (n > 0)
            outcome.output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(outputFd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exited = WIFEXITED(status);
    outcome.exitCode = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (outcome.timedOut)
        ADD_FAILURE() << "the child process " << pid << " ran longer than " << timeout.count()
                      << " ms and was killed; its output:\n"
                      << outcome.output;
    return outcome;
}

SpawnedChild spawnWithPipes(const std::string& program, const std::vector<std::string>& argv,
                            const EnvironmentChanges& environment, bool withInput, bool mergeErrors)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args)
        argp.push_back(arg.data());
    argp.push_back(nullptr);

    SpawnedChild child;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int input[2] = {-1, -1};
    if (withInput && ::pipe2(input, O_CLOEXEC) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (mergeErrors)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    if (withInput)
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::fflush(nullptr);
    pid_t pid = 0;
    const bool search = program.find('/') == std::string::npos;
    const int error = search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argp.data(), envp.data())
                             : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (withInput)
        ::close(input[0]);
    if (error != 0) {
        ::close(fds[0]);
        if (withInput)
            ::close(input[1]);
        child.error = "cannot start " + program + ": " + std::strerror(error);
        return child;
    }
    child.pid = pid;
    child.output = fds[0];
    child.input = input[1];
    return child;
}

ChildOutcome spawnChild(const std::string& program, const std::vector<std::string>& argv,
                        const EnvironmentChanges& environment, std::chrono::milliseconds timeout)
{
    const SpawnedChild child = spawnWithPipes(program, argv, environment, false, true);
    if (child.pid < 0) {
        ChildOutcome outcome;
        outcome.exited = true;
        outcome.exitCode = 127;
        outcome.output = child.error;
        return outcome;
    }
    return collectChild(child.pid, child.output, timeout);
}

void endChildWith(const std::function<int()>& body)
{
    int code = 1;
    try {
        code = body();
    } catch (...) {
        code = 1;
    }
    std::fflush(nullptr);
    ::_exit(code);
}

SpawnedChild forkWithPipes(const std::function<int()>& body, bool withInput, bool mergeErrors, bool ownSession)
{
    int output[2] = {-1, -1};
    int input[2] = {-1, -1};
    int grouped[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int fd : {output[0], output[1], input[0], input[1], grouped[0], grouped[1]})
            if (fd >= 0)
                ::close(fd);
    };
    if (::pipe2(output, O_CLOEXEC) != 0 || (withInput && ::pipe2(input, O_CLOEXEC) != 0)
        || ::pipe2(grouped, O_CLOEXEC) != 0) {
        closeAll();
        throw std::runtime_error("pipe failed");
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        closeAll();
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (ownSession)
            ::setsid();
        else
            ::setpgid(0, 0);
        ::close(grouped[0]);
        ::close(grouped[1]);
        ::close(output[0]);
        ::dup2(output[1], STDOUT_FILENO);
        if (mergeErrors)
            ::dup2(output[1], STDERR_FILENO);
        ::close(output[1]);
        if (withInput) {
            ::close(input[1]);
            ::dup2(input[0], STDIN_FILENO);
            ::close(input[0]);
        }
        endChildWith(body);
    }
    ::close(output[1]);
    if (withInput)
        ::close(input[0]);
    // The child closes its ends once it leads its group: a kill of the group before that would
    // miss it.
    ::close(grouped[1]);
    char none = 0;
    while (::read(grouped[0], &none, 1) < 0 && errno == EINTR) {
    }
    ::close(grouped[0]);
    SpawnedChild child;
    child.pid = pid;
    child.output = output[0];
    child.input = input[1];
    return child;
}

ChildOutcome runInChildProcess(const std::function<int()>& body, std::chrono::milliseconds timeout)
{
    const SpawnedChild child = forkWithPipes(body, false, true, false);
    return collectChild(child.pid, child.output, timeout);
}

ChildOutcome runProgram(const std::vector<std::string>& argv, const EnvironmentChanges& environment,
                        std::chrono::milliseconds timeout)
{
    if (argv.empty())
        throw std::invalid_argument("runProgram needs the program name");
    return spawnChild(argv.front(), argv, environment, timeout);
}

EnvironmentChanges openSslExitProbe()
{
    std::string sanitizerOptions;
#if defined(__SANITIZE_ADDRESS__)
    // The probe comes before the sanitizer's runtime in the program's libraries.
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        sanitizerOptions = std::string(options) + ":";
    sanitizerOptions += "verify_asan_link_order=0";
    return {{"LD_PRELOAD", ZV_OPENSSL_EXIT_PROBE}, {"ASAN_OPTIONS", sanitizerOptions}};
#else
    return {{"LD_PRELOAD", ZV_OPENSSL_EXIT_PROBE}};
#endif
}

} // namespace zv::test
