// The shared start of the applications in this test process: the crash folder as guardedMain
// finds it, the crash handler while the body runs, the arguments and the exit code passed through,
// and the open-file limit (changed in forked children only, as it is the process's own).

#include <appentry/GuardedMain.h>

#include <crashguard/CrashHandler.h>
#include <definitions/sarnik/zv_paths.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zv::app {
namespace {

namespace fs = std::filesystem;

// What the body saw, for the test to read once guardedMain returned.
struct Seen
{
    int argc = 0;
    std::vector<std::string> arguments;
    bool lastIsNull = false;
    bool crashFolderExisted = false;
    bool handlerInstalled = false;
};
Seen seen;

bool crashHandlerInstalled()
{
    try {
        // A second handler is refused while one is installed.
        const CrashHandler probe(boost::filesystem::temp_directory_path());
        return false;
    } catch (const std::logic_error&) {
        return true;
    }
}

int recordingBody(int argc, char** argv)
{
    seen = {};
    seen.argc = argc;
    for (int i = 0; i < argc; ++i)
        seen.arguments.emplace_back(argv[i]);
    seen.lastIsNull = argv[argc] == nullptr;
    seen.crashFolderExisted = fs::is_directory(fs::path(getCrashDirPath().string()));
    seen.handlerInstalled = crashHandlerInstalled();
    return 42;
}

int throwingBody(int, char**)
{
    throw std::runtime_error("body failed");
}

int runRecording(std::vector<std::string> arguments, const EntryOptions& options = {"AppEntryTest", false})
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return guardedMain(static_cast<int>(arguments.size()), argv.data(), &recordingBody, options);
}

class GuardedMainTest : public ::testing::Test
{
protected:
    test::TemporaryDir root;
    // Deep below a folder that does not exist yet: every level must be created.
    test::ScopedEnv data{"XDG_DATA_HOME", (root.path() / "a" / "b" / "data").string()};
    fs::path crashFolder() const { return root.path() / "a" / "b" / "data" / "Quorbel" / "dump"; }
};

TEST_F(GuardedMainTest, AMissingCrashFolderIsCreatedWithItsParentsBeforeTheBodyRuns)
{
    ASSERT_FALSE(fs::exists(root.path() / "a"));
    EXPECT_EQ(runRecording({"program"}), 42);
    EXPECT_TRUE(seen.crashFolderExisted);
    EXPECT_TRUE(seen.handlerInstalled);
    EXPECT_TRUE(fs::is_directory(crashFolder()));
    // Removed once the body has returned.
    EXPECT_FALSE(crashHandlerInstalled());
}

TEST_F(GuardedMainTest, AnExistingCrashFolderIsLeftAsItIs)
{
    const fs::path kept = root.writeFile("a/b/data/Quorbel/dump/earlier.dmp", "an earlier dump");
    const auto before = fs::last_write_time(crashFolder());
    EXPECT_EQ(runRecording({"program"}), 42);
    EXPECT_TRUE(seen.handlerInstalled);
    EXPECT_EQ(test::readFile(kept), "an earlier dump");
    EXPECT_EQ(fs::last_write_time(crashFolder()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(crashFolder()), fs::directory_iterator()), 1);
}

TEST_F(GuardedMainTest, AFileInPlaceOfTheCrashFolderIsLeftAsItIs)
{
    const fs::path file = root.writeFile("a/b/data/Quorbel/dump", "not a folder");
    EXPECT_EQ(runRecording({"program"}), 42);
    EXPECT_EQ(test::readFile(file), "not a folder");
}

TEST_F(GuardedMainTest, ACrashFolderThatCannotBeCreatedIsReportedAndTheBodyRunsWithoutHandler)
{
    // A file where a parent folder must go: creation fails even for root.
    root.writeFile("a/b/data/Quorbel", "in the way");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runRecording({"program"}), 42);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(seen.handlerInstalled);
    EXPECT_NE(errors.find("The crash folder " + crashFolder().string() + " cannot be created"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("running without crash dumps."), std::string::npos) << errors;
}

TEST_F(GuardedMainTest, TheArgumentsReachTheBodyUnchangedWithANullAfterTheLast)
{
    struct Case
    {
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {{"program"}},
        {{"program", "--zv", "ZVK4"}},
        // UTF-8 stays UTF-8: no code-page conversion on the way.
        {{"program", "/data/\xc3\xa9t\xc3\xa9 \xe6\xb0\xb4.vol", "--p=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(runRecording(c.arguments), 42);
        EXPECT_EQ(seen.argc, static_cast<int>(c.arguments.size()));
        EXPECT_EQ(seen.arguments, c.arguments);
        EXPECT_TRUE(seen.lastIsNull);
    }
}

TEST_F(GuardedMainTest, AnExceptionOfTheBodyPassesThroughAfterTheHandlerIsRemoved)
{
    char name[] = "program";
    char* argv[] = {name, nullptr};
    EXPECT_THROW(guardedMain(1, argv, &throwingBody, {"AppEntryTest", false}), std::runtime_error);
    EXPECT_FALSE(crashHandlerInstalled());
}

rlim_t softLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Runs in a child: hard and soft limits set first, then the entry; the child reports the soft
// limit the body saw through its exit code (as a multiple of 256, which fits), 0 on a setup
// failure.
int limitInBody(int, char**)
{
    return static_cast<int>(softLimit() / 256);
}

TEST(OpenFileLimitTest, TheAnalysisApplicationsLimitIsRaisedOrCappedAndTheOtherKeepsTheDefault)
{
    struct Case
    {
        const char* name;
        rlim_t soft;
        rlim_t hard;
        bool raise;
        rlim_t expected;
        bool cappedLine;
    };
    const Case cases[] = {
        // Hard limits below any a machine is likely to have: lowering it needs no privilege.
        {"raised to 8192", 1024, 10240, true, 8192, false},
        {"capped by the hard limit", 1024, 4096, true, 4096, true},
        {"a higher soft limit is kept", 9216, 10240, true, 9216, false},
        {"left alone without the option", 1024, 10240, false, 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ChildOutcome outcome = test::runInChildProcess([&c] {
            rlimit limit{c.soft, c.hard};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 0;
            test::LogCapture log;
            char name[] = "program";
            char* argv[] = {name, nullptr};
            const int code = guardedMain(1, argv, &limitInBody, {"AppEntryTest", c.raise});
            const bool line = log.contains("Open files limited to 4096 by the hard limit (wanted 8192)");
            return line == c.cappedLine ? code : 1;
        });
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(static_cast<rlim_t>(outcome.exitCode) * 256, c.expected) << outcome.output;
    }
}

TEST(OpenFileLimitTest, RaisedLimitHoldsThatManyOpenFiles)
{
    const test::ChildOutcome outcome = test::runInChildProcess([] {
        rlimit limit{1024, 10240};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
        if (raiseOpenFileLimit(OPEN_FILE_LIMIT).soft != OPEN_FILE_LIMIT)
            return 3;
        std::vector<FILE*> files;
        for (int i = 0; i < 2000; ++i) {
            FILE* file = std::fopen("/dev/null", "r");
            if (file == nullptr)
                return 4;
            files.push_back(file);
        }
        for (FILE* file : files)
            std::fclose(file);
        return 0;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

} // namespace
} // namespace zv::app
