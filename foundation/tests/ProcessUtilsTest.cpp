/*
 * Starts helper programs and fresh copies of the test to check how child processes are registered,
 * tied to their parent and ended with it. The registration cases go on only where inFreshProcess
 * returns true, since a registration lasts for the rest of a process. The kill and exit cases
 * start a helper as the parent, read the child's id from its output, end the parent and then watch
 * the child. The remaining cases compare memory figures and the program folder with what the
 * system reports, and check that a scope guard pairs its two actions.
 */
#include <foundation/ProcessUtils.h>
#include <foundation/RAIIGuard.h>

#include "HelperProcess.h"
#include "ProcessUtils_P.h"

#include <boost/filesystem/operations.hpp>

#include <testsupport/ChildProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zv::test::HelperProcess;
using zv::test::LogCapture;

// The registry is process-wide state: each case runs in a fresh process.
void expectLogged(const std::function<void()>& calls, const std::string& fragment, spdlog::level::level_enum level)
{
    // The capture has to exist before the calls run, or their messages would be missed.
    LogCapture capture;
    calls();
    EXPECT_TRUE(capture.contains(fragment, level)) << "not logged: " << fragment;
}

// Reads the helper's announcement, so "child 4711" gives 4711. Any other line gives 0, which the
// callers reject.
int childIdOf(HelperProcess& parent)
{
    const std::string line = parent.readLine();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (line.rfind("child ", 0) != 0)
        return 0;
    return std::stoi(line.substr(6));
}

// Orphans of the test's helpers come back to the test, so they can be reaped.
void adoptOrphans()
{
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
}

// WNOHANG keeps this from blocking when the child still runs, and the result is ignored, so a
// child that is already gone does no harm.
void reap(int pid)
{
    ::waitpid(pid, nullptr, WNOHANG);
}

TEST(ProcessUtilsTest, RegisteringTheMainProcessTwiceLogsAnErrorAndKeepsTheFirst)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::registerMainProcess();
    expectLogged([] { zv::registerMainProcess(); }, "Main job object already exists, you should call this once!",
                 spdlog::level::err);
}

TEST(ProcessUtilsTest, RegisteringAChildBeforeTheMainProcessOnlyWarns)
{
    if (!zv::test::inFreshProcess())
        return;
    expectLogged([] { zv::registerChildProcess(static_cast<int>(::getpid())); },
                 "Could not register child process because main process has not been registered", spdlog::level::warn);
}

TEST(ProcessUtilsTest, RegisteringAnEndedProcessLogsThatItCannotBeOpened)
{
    if (!zv::test::inFreshProcess())
        return;
    // The program has ended and been waited for when this returns, so its id no longer belongs to
    // a process and the lookup fails with ESRCH.
    const auto ended = zv::test::runProgram({"true"});
    ASSERT_EQ(ended.exitCode, 0) << ended.output;
    const int pid = ended.pid;
    zv::registerMainProcess();
    expectLogged([pid] { zv::registerChildProcess(pid); },
                 "Could not open handle for child process " + std::to_string(pid)
                     + " - error code: " + std::to_string(ESRCH),
                 spdlog::level::err);
}

TEST(ProcessUtilsTest, AProcessThatIsNoDescendantIsNotRegistered)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::registerMainProcess();
    // The parent of this process exists but is an ancestor, so the refusal comes at the attaching
    // step and not at the opening one.
    const int parent = static_cast<int>(::getppid());
    expectLogged([parent] { zv::registerChildProcess(parent); },
                 "Could not attach child process " + std::to_string(parent), spdlog::level::err);
}

TEST(ProcessUtilsTest, RegisteredChildDiesWithinASecondWhenTheMainProcessIsKilled)
{
    // Must come before the parent dies, because an orphan gets its new parent at that moment.
    // Otherwise the child would go elsewhere and could not be reaped here.
    adoptOrphans();
    HelperProcess parent({"parent"});
    const int child = childIdOf(parent);
    ASSERT_GT(child, 0) << parent.output();
    // A wait of 0 ms asks only for the present state. A child that had already ended would make
    // the check after the kill meaningless.
    ASSERT_FALSE(zv::test::waitForProcessEnd(child, 0ms)) << "the child must run before its parent is killed";

    // SIGKILL cannot be handled, so the parent gets no chance to end its child itself.
    ASSERT_EQ(::kill(parent.pid(), SIGKILL), 0);
    EXPECT_TRUE(zv::test::waitForProcessEnd(child, 1000ms));
    EXPECT_FALSE(parent.wait(10000ms).timedOut);
    reap(child);
}

TEST(ProcessUtilsTest, RegisteredChildIsKilledWhenTheMainProcessExits)
{
    adoptOrphans();
    // Started detached, the child has no kernel tie to its parent: only the registry ends it.
    HelperProcess parent({"parent-exit"});
    const int child = childIdOf(parent);
    ASSERT_GT(child, 0) << parent.output();
    ASSERT_FALSE(zv::test::waitForProcessEnd(child, 0ms));

    // This line asks the helper to end normally, and the exit code below confirms that it did so
    // and was not killed.
    parent.write("exit\n");
    const zv::test::ChildOutcome outcome = parent.wait(10000ms);
    ASSERT_FALSE(outcome.timedOut);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(zv::test::waitForProcessEnd(child, 5000ms));
    reap(child);
}

// A program that uses OpenSSL only once its main runs (as Qt's TLS back-end or the cloud client
// do) and ends normally: without OpenSSL taken for the whole process first, its exit handler frees
// OpenSSL's state before the static objects made before main are destroyed.
TEST(ProcessUtilsTest, OpenSslTakenForTheWholeProcessLastsToItsEnd)
{
    struct Case
    {
        std::vector<std::string> arguments;
        bool freedAtTheEnd;
    };
    // The same helper mode runs twice: alone it must report the state as freed at the end, and
    // with "kept" it must not.
    const Case cases[] = {{{"openssl"}, true}, {{"openssl", "kept"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        std::vector<std::string> argv{ZV_FOUNDATION_TEST_HELPER};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const zv::test::ChildOutcome outcome = zv::test::runProgram(argv, zv::test::openSslExitProbe());
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
        // Shows that the program came to its end, so a missing "freed" mark cannot be due to an
        // early stop.
        EXPECT_NE(outcome.output.find(zv::test::PROGRAM_ENDED), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find(zv::test::OPENSSL_STATE_FREED) != std::string::npos, c.freedAtTheEnd)
            << outcome.output;
    }
}

// The fifth field of /proc/<pid>/stat, after the parenthesised command name.
int processGroupOf(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    // The extra parentheses make this a variable; without them the line would declare a function.
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last parenthesis is the one to find, since a command name may itself contain parentheses
    // and spaces.
    const auto close = content.rfind(')');
    // A process that has gone yields no content, and the result is then 0, which is no process's
    // own id.
    if (close == std::string::npos)
        return 0;
    // For "4711 (a) b) S 12 4711" the rest is " S 12 4711": the state, the parent's id and the
    // group, which is 4711.
    std::istringstream fields(content.substr(close + 1));
    std::string state;
    int parent = 0;
    int group = 0;
    fields >> state >> parent >> group;
    return group;
}

TEST(ProcessUtilsTest, AChildTiedToItsParentLeadsAProcessGroupOfItsOwn)
{
    // Started from a thread of its own: Qt starts a process through vfork, after which the thread
    // sanitizer no longer sees the starting thread's releases reach other threads, and the later
    // cases of this program, on the main thread, would be reported racing with their own threads.
    std::thread starter([] {
        QProcess child;
        // Set up before the start, since it has to shape how the child is launched.
        zv::makeChildDieWithParent(child);
        child.start(QString::fromUtf8(ZV_FOUNDATION_TEST_HELPER), {"sleep"});
        // A failure here leaves only the lambda; the join below still runs.
        ASSERT_TRUE(child.waitForStarted(10000));
        const int pid = static_cast<int>(child.processId());
        // A process whose group id equals its own id leads that group.
        EXPECT_EQ(processGroupOf(pid), pid);
        EXPECT_NE(processGroupOf(pid), processGroupOf(static_cast<int>(::getpid())));
        // The child sleeps, so it is killed and waited for before its QProcess goes out of scope.
        child.kill();
        EXPECT_TRUE(child.waitForFinished(10000));
    });
    starter.join();
}

TEST(ProcessUtilsTest, PhysicalMemoryMatchesTheKernelsFigures)
{
    const zv::PhysicalMemory memory = zv::physicalMemory();
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    std::uint64_t total = 0;
    // Each turn takes the name and the number, and getline then drops the rest of the line, such
    // as " kB", so the next name is read correctly. The figure is in units of 1024 bytes: 2048 kB
    // is 2097152 bytes.
    while (meminfo >> key >> value) {
        std::getline(meminfo, unit);
        if (key == "MemTotal:")
            total = value * 1024;
    }
    EXPECT_EQ(memory.total, total);
    EXPECT_GT(memory.available, 0U);
    EXPECT_LE(memory.available, memory.total);
}

TEST(ProcessUtilsTest, ProcMemoryGrowsWithTouchedMemory)
{
    const std::uint64_t before = zv::procMemory();
    EXPECT_GT(before, 0U);
    // Filling 256 MiB with ones writes to every page, so the memory is really in use and not
    // merely reserved. The check asks for half of it as growth, which leaves room for other
    // changes in the process.
    std::vector<char> block(256U << 20, 1);
    const std::uint64_t after = zv::procMemory();
    EXPECT_GE(after, before + (128U << 20));
    // Reading the block after the second measurement keeps it in use until then.
    EXPECT_EQ(block[block.size() - 1], 1);
}

TEST(ProcessUtilsTest, BinFolderIsTheFolderOfTheFoundationLibrary)
{
    // Tests and libraries are built into the same folder.
    const auto expected = QDir(QCoreApplication::applicationDirPath()).canonicalPath().toStdString();
    // Both sides are made canonical, so a symbolic link on the way to the folder makes no
    // difference.
    EXPECT_EQ(boost::filesystem::canonical(zv::system::binFolder()).string(), expected);
    EXPECT_TRUE(boost::filesystem::exists(zv::system::binFolder() / "libfoundation.so"));
}

TEST(ProcessUtilsTest, BinFolderFallbackSkipsTheEmbeddedPythonFolder)
{
    struct Case
    {
        const char* applicationDir;
        const char* expected;
    };
    // Only a last component spelled exactly "python" is dropped: "Python" stays, and so does a
    // path that ends in "bin".
    for (const Case& c :
         {Case{"/opt/quorbel/bin/python", "/opt/quorbel/bin"},
          Case{"/opt/quorbel/bin/Python", "/opt/quorbel/bin/Python"}, Case{"/opt/quorbel/bin", "/opt/quorbel/bin"}}) {
        SCOPED_TRACE(c.applicationDir);
        EXPECT_EQ(zv::system::binFolderFromApplicationDir(c.applicationDir).string(), c.expected);
    }
}

TEST(ProcessUtilsTest, AttachConsoleLeavesOutputWorking)
{
    zv::system::attachConsole();
    // A second call must be harmless as well.
    zv::system::attachConsole();
    // fputs returns a negative value on failure, even for an empty text.
    EXPECT_GE(std::fputs("", stdout), 0);
}

TEST(RAIIGuardTest, RunsEnterOnConstructionAndExitOnDestruction)
{
    int entered = 0;
    int exited = 0;
    {
        zv::RAIIGuard guard([&] { ++entered; }, [&] { ++exited; });
        EXPECT_EQ(entered, 1);
        EXPECT_EQ(exited, 0);
    }
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(exited, 1);
}

TEST(RAIIGuardTest, ThrowingEnterFailsTheConstructionWithoutRunningExit)
{
    int exited = 0;
    // The constructor throws, so there is no finished object and no destructor call, and the exit
    // action must not run.
    EXPECT_THROW(zv::RAIIGuard([] { throw std::runtime_error("no"); }, [&] { ++exited; }), std::runtime_error);
    EXPECT_EQ(exited, 0);
}

} // namespace
