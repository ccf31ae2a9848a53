// The shared end of the tests' mains (TestRun.h).

#include "testsupport/TestRun.h"

#include <foundation/ProcessUtils.h>
#include <logging/Logger.h>

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <execinfo.h>
#include <unistd.h>

namespace {

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

/// Writes the signal's number and the crashing thread's stack to stderr (which a fresh process's
/// parent prints), then lets the signal end the process as it would have. Async-signal-safe calls
/// only: the frames are symbolised by backtrace_symbols_fd, which allocates nothing.
void printFatalSignal(int signal)
{
    char line[48] = "\n*** fatal signal ";
    std::size_t length = std::char_traits<char>::length(line);
    char digits[8];
    std::size_t count = 0;
    for (int rest = signal; rest > 0 && count < sizeof digits; rest /= 10)
        digits[count++] = static_cast<char>('0' + rest % 10);
    while (count > 0)
        line[length++] = digits[--count];
    for (const char c : std::string_view("; stack:\n"))
        line[length++] = c;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, length);
    void* frames[64];
    const int depth = ::backtrace(frames, static_cast<int>(std::size(frames)));
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    // The handler was reset on entry (SA_RESETHAND): the signal now takes its default action.
    ::raise(signal);
}
#endif

/// A crash of a test process, most of all one of a test's fresh process on a busy machine that
/// does not come again, tells where it happened. The sanitizers' builds keep their own reports.
void printStacksOfFatalSignals()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The first backtrace loads the unwinder, which allocates: done here, not in the handler.
    void* frame = nullptr;
    ::backtrace(&frame, 1);
    struct sigaction action = {};
    action.sa_handler = &printFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal : FATAL_SIGNALS)
        ::sigaction(signal, &action, nullptr);
#endif
}

// Several processes of one test program run at once (CTest runs one per test): each gets a
// file of its own, named after what it runs.
std::string logFileName(const std::string& program)
{
    std::string name = program;
    const std::string filter = ::testing::GTEST_FLAG(filter);
    if (filter != "*") {
        std::string part;
        for (const char c : filter)
            part += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
        // A long filter (a list of tests) is cut short and told apart by its hash.
        constexpr std::size_t MAX_PART = 120;
        if (part.size() > MAX_PART)
            part = part.substr(0, MAX_PART) + "-" + std::to_string(std::hash<std::string>{}(filter));
        name += "-" + part;
    }
    if (std::getenv("ZV_FRESH_TEST"))
        name += "-fresh";
    return name + ".log";
}

} // namespace

namespace zv::test {

int runTestsWithLog(int& argc, char** argv)
{
    // Before anything can use OpenSSL: its exit handler would free its state before the static
    // objects made earlier are gone (see the function).
    zv::keepOpenSslToTheProcessEnd();
    ::testing::InitGoogleTest(&argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    // CTest lists the cases by running the program: a listing runs no test, and a library
    // loaded at start that leaves a buffer behind (on a busy machine, now and then) would fail
    // the listing, and with it the whole CTest run. The listing ends without the exit-time leak
    // check; every case's own run keeps it.
    if (::testing::GTEST_FLAG(list_tests)) {
        const int listed = RUN_ALL_TESTS();
        std::fflush(stdout);
        ::_exit(listed);
    }
#endif
    printStacksOfFatalSignals();
    zv::logger::init();
    zv::logger::createTestLogFile(logFileName(std::filesystem::path(argv[0]).filename().string()), argc, argv);
    const int result = RUN_ALL_TESTS();
    zv::logger::flush();
    zv::logger::reset();
    return result;
}

} // namespace zv::test
