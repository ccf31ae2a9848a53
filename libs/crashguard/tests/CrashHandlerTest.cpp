/*
 * Crashes the handler in child processes and lets the parent judge what is left: how the child
 * ended, its output, the crash folder and the log. Test bodies capture by reference, which works
 * because the forked child has a copy of the parent's memory, but results come back only through
 * output, exit status and files. FaultingMappings has to exist before the child starts, so that
 * both sides know the same address. The two tests without a crash, on the second instance and on
 * restored handlers, construct the handler in the test process itself.
 */
#include "CrashTestSupport.h"

#include <crashguard/CrashHandler.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <latch>
#include <regex>
#include <stdexcept>
#include <thread>

namespace zv::test {
namespace {

// The scene keeps std paths while the handler takes a boost path; the two types share no
// conversion, so the string form carries the value across.
boost::filesystem::path boostPath(const std::filesystem::path& path)
{
    return boost::filesystem::path(path.string());
}

std::string hexAddress(const void* address)
{
    // Two characters for "0x", sixteen digits and the closing zero make 19. The padding has to
    // match the dump's own form, as the tests compare text: a null pointer gives
    // 0x0000000000000000.
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

/// Memory that faults on access, mapped before the child is forked so that the test knows
/// the faulting address.
class FaultingMappings
{
public:
    explicit FaultingMappings(const std::filesystem::path& folder)
    {
        // A private page with read permission only: reading it works, writing to it raises
        // SIGSEGV.
        m_readOnly = static_cast<char*>(mmap(nullptr, PAGE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // O_TRUNC leaves the file with zero bytes, so even the first byte of its mapping lies
        // beyond the end.
        const int fd = open((folder / "empty").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Pages of a file mapping beyond the end of the file raise SIGBUS.
        m_beyondEnd = static_cast<char*>(mmap(nullptr, PAGE, PROT_READ, MAP_SHARED, fd, 0));
        // The mapping keeps its own reference to the file, so the descriptor is not needed any
        // longer.
        close(fd);
        if (m_readOnly == MAP_FAILED || m_beyondEnd == MAP_FAILED)
            throw std::runtime_error("cannot map the faulting pages");
    }
    ~FaultingMappings()
    {
        munmap(m_readOnly, PAGE);
        munmap(m_beyondEnd, PAGE);
    }
    char* readOnly() const { return m_readOnly; }
    char* beyondEnd() const { return m_beyondEnd; }

private:
    static constexpr std::size_t PAGE = 4096;
    char* m_readOnly = nullptr;
    char* m_beyondEnd = nullptr;
};

enum class Fault
{
    ReadOnlyWrite,
    ReadBeyondFileEnd,
    IllegalInstruction,
    DivisionByZero,
    Abort
};

// One way to die and what it must leave: signal is what the parent sees the child end with,
// signalField is the text of the dump's "signal" line, and name becomes the suffix of the test's
// name.
struct FatalCase
{
    const char* name;
    Fault fault;
    int signal;
    const char* signalField;
};

// GoogleTest finds this overload by argument type and prints the case's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const FatalCase& param, std::ostream* out)
{
    *out << param.name;
}

class FatalSignal : public ::testing::TestWithParam<FatalCase>
{
};

TEST_P(FatalSignal, LeavesOneOwnerOnlyDumpAndTheTwoLogLinesInOrder)
{
    const FatalCase& param = GetParam();
    CrashScene scene;
    FaultingMappings mappings(scene.root.path());

    // The switch needs no break: each function called here is [[noreturn]], as is std::abort, so
    // no case can run into the next one.
    const auto outcome = scene.crashUnderHandler([&] {
        switch (param.fault) {
        case Fault::ReadOnlyWrite:
            writeToReadOnlyPage(mappings.readOnly());
        case Fault::ReadBeyondFileEnd:
            readBeyondEndOfMappedFile(mappings.beyondEnd());
        case Fault::IllegalInstruction:
            executeIllegalInstruction();
        case Fault::DivisionByZero:
            divideByZero();
        case Fault::Abort:
            std::abort();
        }
    });

    // The child has to end by the signal itself. A handler that wrote its dump and then called
    // exit would fail here.
    EXPECT_FALSE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.signal, param.signal) << outcome.output;
    const CrashRecord record = expectOneDumpAndTwoLogLines(scene);
    // The failure was already reported by expectOneDumpAndTwoLogLines; without a dump the field
    // checks below would only add noise.
    if (record.dump.empty())
        return;
    EXPECT_EQ(dumpField(record.text, "signal"), param.signalField);
    EXPECT_EQ(dumpField(record.text, "reason"), "signal");

    const std::string address = dumpField(record.text, "address");
    switch (param.fault) {
    case Fault::ReadOnlyWrite:
        // The offset has to agree with the one in writeToReadOnlyPage. For a page at
        // 0x7f0000001000 the dump must say 0x00007f0000001010.
        EXPECT_EQ(address, hexAddress(mappings.readOnly() + 16));
        break;
    case Fault::ReadBeyondFileEnd:
        EXPECT_EQ(address, hexAddress(mappings.beyondEnd()));
        break;
    case Fault::IllegalInstruction:
    case Fault::DivisionByZero:
        // These two signals report the address of the faulting instruction, which the parent
        // cannot predict, so the test asks only that it is not null.
        EXPECT_NE(address, hexAddress(nullptr));
        break; // the instruction
    case Fault::Abort:
        EXPECT_EQ(address, hexAddress(nullptr));
        break; // sent, no address
    }

    struct stat info = {};
    ASSERT_EQ(stat(record.dump.c_str(), &info), 0);
    // The mask drops the file type from st_mode and leaves the permission bits: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(record.text.find("\nend of dump\n"), std::string::npos);
}

// The numbers in the texts are those of Linux on x86 and ARM. The names may hold only letters,
// digits and underscores, because GoogleTest builds the test names from them.
INSTANTIATE_TEST_SUITE_P(CrashHandler, FatalSignal,
                         ::testing::Values(FatalCase{"Segfault", Fault::ReadOnlyWrite, SIGSEGV, "SIGSEGV (11)"},
                                           FatalCase{"BusError", Fault::ReadBeyondFileEnd, SIGBUS, "SIGBUS (7)"},
                                           FatalCase{"IllegalInstruction", Fault::IllegalInstruction, SIGILL,
                                                     "SIGILL (4)"},
                                           FatalCase{"DivisionByZero", Fault::DivisionByZero, SIGFPE, "SIGFPE (8)"},
                                           FatalCase{"Abort", Fault::Abort, SIGABRT, "SIGABRT (6)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashHandler, SegfaultDumpHoldsRegistersBacktraceAndModuleMap)
{
    CrashScene scene;
    FaultingMappings mappings(scene.root.path());
    const auto outcome = scene.crashUnderHandler([&] { writeToReadOnlyPage(mappings.readOnly()); });
    ASSERT_EQ(outcome.signal, SIGSEGV) << outcome.output;
    const CrashRecord record = expectOneDumpAndTwoLogLines(scene);
    const std::string& text = record.text;
    ASSERT_FALSE(text.empty());

    // The newlines on both sides make each search match a whole heading line, not the same word
    // inside a path or a symbol.
    const auto registers = text.find("\nregisters:\n");
    const auto backtrace = text.find("\nbacktrace:\n");
    const auto symbols = text.find("\nsymbols:\n");
    const auto modules = text.find("\nmodule map:\n");
    const auto end = text.find("\nend of dump\n");
    ASSERT_NE(registers, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // A heading that is missing in the middle gives npos, the largest value, so the comparison
    // with its successor fails. Only the first and the last one need a check of their own.
    EXPECT_LT(registers, backtrace);
    EXPECT_LT(backtrace, symbols);
    EXPECT_LT(symbols, modules);
    EXPECT_LT(modules, end);

    // The extra character keeps the newline that ends the last register line; the patterns below
    // end in a newline and could not match that line without it.
    const std::string registerText = text.substr(registers, backtrace + 1 - registers);
#if defined(__x86_64__)
    EXPECT_TRUE(std::regex_search(registerText, std::regex("\n  rip 0x[0-9a-f]{16}\n"))) << registerText;
    EXPECT_TRUE(std::regex_search(registerText, std::regex("\n  rsp 0x[0-9a-f]{16}\n"))) << registerText;
    // The processor's own record of the faulting address.
    EXPECT_NE(registerText.find("\n  cr2 " + hexAddress(mappings.readOnly() + 16) + "\n"), std::string::npos)
        << registerText;
#endif

    const std::string frameText = text.substr(backtrace, symbols - backtrace);
    EXPECT_GE(countMatches(frameText, "\n  #\\d+ 0x[0-9a-f]{16}"), 4) << frameText;
    const std::string symbolText = text.substr(symbols, modules - symbols);
    EXPECT_NE(symbolText.find("libcrashguard.so"), std::string::npos) << symbolText;
    EXPECT_NE(symbolText.find("crashguard_tests"), std::string::npos) << symbolText;

    const std::string moduleText = text.substr(modules, end - modules);
    // The r-xp permissions pick the mapping that holds the code; a module usually has several
    // other mappings with the same path.
    EXPECT_TRUE(std::regex_search(moduleText, std::regex(" r-xp [^\n]*/libcrashguard\\.so\n"))) << moduleText;
    EXPECT_TRUE(std::regex_search(moduleText, std::regex(" r-xp [^\n]*/crashguard_tests\n"))) << moduleText;
    EXPECT_NE(moduleText.find("[stack]"), std::string::npos);

    // The main thread of the child crashed; the log lines come from the handler's own thread.
    EXPECT_EQ(dumpField(text, "thread"), dumpField(text, "process"));
    // Checked first because two lines without a thread number would both give an empty string and
    // pass the comparison that follows.
    EXPECT_FALSE(logThread(record.caughtLine).empty());
    EXPECT_EQ(logThread(record.caughtLine), logThread(record.checkLine));
    EXPECT_NE(logThread(record.caughtLine), dumpField(text, "thread"));
}

// A way to reach std::terminate. The member is a plain function pointer, so the lambdas used for
// it cannot capture anything.
struct TerminateCase
{
    const char* name;
    void (*terminate)();
};

void PrintTo(const TerminateCase& param, std::ostream* out)
{
    *out << param.name;
}

class Terminate : public ::testing::TestWithParam<TerminateCase>
{
};

TEST_P(Terminate, AbortsWithOneDumpAndTheTwoLogLines)
{
    CrashScene scene;
    const auto outcome = scene.crashUnderHandler(GetParam().terminate);
    EXPECT_FALSE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.signal, SIGABRT) << outcome.output;
    // One dump and two lines only: the abort after the dump writes no second one.
    const CrashRecord record = expectOneDumpAndTwoLogLines(scene);
    EXPECT_EQ(dumpField(record.text, "reason"), "std::terminate");
    // The process was not hit by a signal when this dump was written; the field already names the
    // SIGABRT with which it is about to end.
    EXPECT_EQ(dumpField(record.text, "signal"), "SIGABRT (6)");
    EXPECT_NE(record.text.find("\nregisters:\n"), std::string::npos);
    EXPECT_NE(record.text.find("\nend of dump\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(CrashHandler, Terminate,
                         ::testing::Values(TerminateCase{"StdTerminate", [] { std::terminate(); }},
                                           TerminateCase{"ExceptionThroughNoexcept", &throwThroughNoexcept},
                                           TerminateCase{"ExceptionEscapingAThread",
                                                         [] {
                                                             // An exception that leaves a thread's function calls
                                                             // std::terminate on that thread, so the join below
                                                             // does not get to return.
                                                             std::thread worker(
                                                                 [] { throw std::runtime_error("uncaught"); });
                                                             worker.join();
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashHandler, CrashOfAnotherThreadIsDumpedUnderThatThreadsNumber)
{
    CrashScene scene;
    FaultingMappings mappings(scene.root.path());
    const auto outcome = scene.crashUnderHandler([&] {
        std::thread worker([&] {
            std::printf("worker %ld\n", static_cast<long>(gettid()));
            // Death by a signal does not flush stdio buffers; without this line the number would
            // be lost with the child.
            std::fflush(stdout);
            writeToReadOnlyPage(mappings.readOnly());
        });
        worker.join();
    });
    EXPECT_EQ(outcome.signal, SIGSEGV) << outcome.output;
    std::smatch match;
    // The number printed by the worker is the parent's only way to know which thread crashed, so
    // the test stops when it is missing.
    ASSERT_TRUE(std::regex_search(outcome.output, match, std::regex("worker (\\d+)\n"))) << outcome.output;
    const CrashRecord record = expectOneDumpAndTwoLogLines(scene);
    EXPECT_EQ(dumpField(record.text, "thread"), match[1].str());
}

TEST(CrashHandler, TwoThreadsCrashingTogetherLeaveOneDump)
{
    CrashScene scene;
    FaultingMappings mappings(scene.root.path());
    const auto outcome = scene.crashUnderHandler([&] {
        // Holds both threads until the second one has arrived, so that their faults come as close
        // together as possible. The latch lives on the stack of the thread that joins them and
        // therefore outlasts both.
        std::latch start(2);
        auto crash = [&] {
            start.arrive_and_wait();
            writeToReadOnlyPage(mappings.readOnly());
        };
        std::thread first(crash);
        std::thread second(crash);
        first.join();
        second.join();
    });
    EXPECT_EQ(outcome.signal, SIGSEGV) << outcome.output;
    // Whichever thread comes first, the other must add neither a file nor a log line.
    expectOneDumpAndTwoLogLines(scene);
}

// The crash has to happen on the thread that constructed the handler, since the alternate stack
// belongs to that thread.
TEST(CrashHandler, StackOverflowOfTheInstallingThreadIsDumped)
{
    CrashScene scene;
    const auto outcome = scene.crashUnderHandler(&overflowStack);
    EXPECT_EQ(outcome.signal, SIGSEGV) << outcome.output;
    // The signal alone proves little: with no stack left to run a handler on, the kernel ends the
    // process with SIGSEGV as well. The dump shows that the handler ran.
    const CrashRecord record = expectOneDumpAndTwoLogLines(scene);
    EXPECT_EQ(dumpField(record.text, "signal"), "SIGSEGV (11)");
    EXPECT_NE(record.text.find("\nend of dump\n"), std::string::npos);
}

TEST(CrashHandler, SecondInstanceThrowsAndLogsNothing)
{
    CrashScene scene;
    CrashHandler first(boostPath(scene.crashDir));
    // Started after the first instance is up, so that only lines logged by the second attempt can
    // be captured.
    LogCapture capture;
    try {
        CrashHandler second(boostPath(scene.crashDir));
        FAIL() << "a second instance was created";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Crash handler created more than once!");
    }
    EXPECT_TRUE(capture.lines().empty());
}

// The constructor of the second instance throws, so its destructor does not run. Whatever that
// constructor did before throwing must leave the first one's handlers in place.
TEST(CrashHandler, FirstInstanceStillDumpsAfterASecondOneThrew)
{
    CrashScene scene;
    FaultingMappings mappings(scene.root.path());
    const auto dir = boostPath(scene.crashDir);
    const auto outcome = scene.run([&] {
        CrashHandler first(dir);
        try {
            CrashHandler second(dir);
        } catch (const std::logic_error& error) {
            std::printf("second: %s\n", error.what());
            std::fflush(stdout);
        }
        writeToReadOnlyPage(mappings.readOnly());
    });
    EXPECT_EQ(outcome.signal, SIGSEGV) << outcome.output;
    EXPECT_NE(outcome.output.find("second: Crash handler created more than once!\n"), std::string::npos)
        << outcome.output;
    expectOneDumpAndTwoLogLines(scene);
}

TEST(CrashHandler, ConstructedAgainAfterDestructionItDumpsAgain)
{
    CrashScene scene;
    FaultingMappings mappings(scene.root.path());
    const auto dir = boostPath(scene.crashDir);
    const auto outcome = scene.run([&] {
        {
            // The inner block ends this instance before the next is constructed; with both alive
            // the second constructor would throw.
            CrashHandler first(dir);
        }
        CrashHandler again(dir);
        writeToReadOnlyPage(mappings.readOnly());
    });
    EXPECT_EQ(outcome.signal, SIGSEGV) << outcome.output;
    expectOneDumpAndTwoLogLines(scene);
}

// These two serve as addresses that the restore test can recognise; they are installed and
// compared there, not called. A terminate handler must not return, hence the abort in the second.
void recordingAction(int, siginfo_t*, void*) {}
void recordingTerminate()
{
    std::abort();
}

/// Puts back the process's handlers of the caught signals and of terminate.
class SavedHandlers
{
public:
    SavedHandlers()
    {
        // A null new action makes sigaction a pure query that changes nothing.
        for (std::size_t i = 0; i < std::size(SIGNALS); ++i)
            sigaction(SIGNALS[i], nullptr, &m_actions[i]);
        sigaltstack(nullptr, &m_stack);
        m_terminate = std::get_terminate();
    }
    ~SavedHandlers()
    {
        for (std::size_t i = 0; i < std::size(SIGNALS); ++i)
            sigaction(SIGNALS[i], &m_actions[i], nullptr);
        std::set_terminate(m_terminate);
    }
    // The same signals as ExceptionHandler::SIGNALS, so each entry is one that the handler
    // replaces.
    static constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

private:
    struct sigaction m_actions[std::size(SIGNALS)] = {};
    stack_t m_stack = {};
    std::terminate_handler m_terminate = nullptr;
};

TEST(CrashHandler, DestructionRestoresThePreviousHandlers)
{
    // Declared first and so destroyed last, after the handler under test is gone, even when the
    // test is left early.
    SavedHandlers saved;
    struct sigaction previous = {};
    previous.sa_sigaction = &recordingAction;
    // SA_ONSTACK is left out on purpose of the check at the end: the handler's own actions carry
    // that flag, so its absence there shows that the flags came back too, not just the function.
    previous.sa_flags = SA_SIGINFO;
    for (const int signal : SavedHandlers::SIGNALS)
        sigaction(signal, &previous, nullptr);
    std::set_terminate(&recordingTerminate);
    // The thread may already have an alternate stack, for instance from a sanitizer, so the test
    // compares with what it finds instead of expecting none.
    stack_t stackBefore = {};
    sigaltstack(nullptr, &stackBefore);

    CrashScene scene;
    {
        CrashHandler handler(boostPath(scene.crashDir));
        for (const int signal : SavedHandlers::SIGNALS) {
            SCOPED_TRACE(signal);
            struct sigaction now = {};
            sigaction(signal, nullptr, &now);
            EXPECT_NE(now.sa_sigaction, &recordingAction);
            EXPECT_TRUE(now.sa_flags & SA_ONSTACK);
        }
        EXPECT_NE(std::get_terminate(), &recordingTerminate);
        stack_t during = {};
        sigaltstack(nullptr, &during);
        // A cleared SS_DISABLE means that an alternate stack is active; the next check tells it
        // from one that was there before.
        EXPECT_EQ(during.ss_flags & SS_DISABLE, 0);
        EXPECT_NE(during.ss_sp, stackBefore.ss_sp);
    }
    for (const int signal : SavedHandlers::SIGNALS) {
        SCOPED_TRACE(signal);
        struct sigaction now = {};
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_sigaction, &recordingAction);
        EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO);
    }
    EXPECT_EQ(std::get_terminate(), &recordingTerminate);
    stack_t after = {};
    sigaltstack(nullptr, &after);
    EXPECT_EQ(after.ss_sp, stackBefore.ss_sp);
    EXPECT_EQ(after.ss_size, stackBefore.ss_size);
    EXPECT_EQ(after.ss_flags, stackBefore.ss_flags);
}

TEST(CrashHandler, AfterDestructionACrashGoesToThePreviousHandlerWithoutADump)
{
    CrashScene scene;
    FaultingMappings mappings(scene.root.path());
    const auto dir = boostPath(scene.crashDir);
    const auto outcome = scene.run([&] {
        struct sigaction previous = {};
        // Calls _exit because that is allowed in a signal handler. The child's body would end with
        // 0 if it returned, so 42 can be traced to this handler.
        previous.sa_handler = [](int) { _exit(42); };
        sigaction(SIGSEGV, &previous, nullptr);
        {
            CrashHandler handler(dir);
        }
        writeToReadOnlyPage(mappings.readOnly());
    });
    EXPECT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 42);
    EXPECT_TRUE(scene.dumps().empty());
    EXPECT_EQ(readFile(scene.logFile).find("[CrashHandler]"), std::string::npos);
}

TEST(CrashHandler, DumpThatCannotBeWrittenStillLeavesBothLogLines)
{
    CrashScene scene;
    FaultingMappings mappings(scene.root.path());
    // The folder is never created, neither by the test nor, as checked below, by the handler, so
    // the dump file cannot be opened.
    const auto missing = scene.root / "missing";
    const auto outcome = scene.run([&] {
        CrashHandler handler(boostPath(missing));
        writeToReadOnlyPage(mappings.readOnly());
    });
    EXPECT_EQ(outcome.signal, SIGSEGV) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(missing));

    // expectOneDumpAndTwoLogLines insists on a dump, so the lines are collected by hand here.
    std::vector<std::string> lines;
    for (const auto& line : scene.logLines()) {
        if (line.find("[CrashHandler]") != std::string::npos)
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Exception caught. Writing minidump file"), std::string::npos) << lines[0];
    // The second line names the path the dump would have had, identifier included, although no
    // such file exists.
    EXPECT_TRUE(std::regex_search(lines[1],
                                  std::regex("Check minidump file at: " + missing.string()
                                             + "/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.dmp$")))
        << lines[1];
}

} // namespace
} // namespace zv::test
