// Starting the updater and the application as real detached processes: stub programs write
// their arguments to a file, which the test waits for.

#include <zvtools/testing/FakeZipExtractor.h>
#include <zvtools/testing/TestZvPaths.h>

#include <zvtools/KelvoUpdaterInstaller.h>

#include <foundation/OsFileSystem.h>

#include <testsupport/PeerProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace zv {
namespace {

namespace fs = std::filesystem;
using fs::perms;

constexpr perms PROGRAM_MODE =
    perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
// Shared through the group, as on a workstation.
constexpr perms FOLDER_MODE = perms::owner_all | perms::group_all | perms::others_read | perms::others_exec;

/// A program that writes "<its arguments>" to arguments.txt beside itself, in one step, after
/// writing the local API token of its environment ("unset" without one) to token.txt and the
/// installation folder it was given to install_dir.txt.
void writeStub(const fs::path& program)
{
    fs::create_directories(program.parent_path());
    test::TemporaryDir scratch;
    const auto text = scratch.writeFile("stub", "#!/bin/sh\n"
                                                "folder=$(dirname \"$0\")\n"
                                                "printf '%s' \"${ZV_LOCAL_API_TOKEN-unset}\" > \"$folder/token.txt\"\n"
                                                "printf '%s' \"${ZV_KELVO_INSTALL_DIR-unset}\" > "
                                                "\"$folder/install_dir.txt\"\n"
                                                "printf '%s' \"$*\" > \"$folder/arguments.tmp\"\n"
                                                "mv \"$folder/arguments.tmp\" \"$folder/arguments.txt\"\n");
    fs::copy_file(text, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, PROGRAM_MODE, fs::perm_options::replace);
    fs::permissions(program.parent_path(), FOLDER_MODE, fs::perm_options::replace);
}

// The tests that start programs run in a fresh process each: ThreadSanitizer cannot follow the
// way Qt starts a process, and would misjudge what runs after it in the same process.
class UpdaterStartTest : public ::testing::Test
{
protected:
    test::TemporaryDir dir;
    test::TestZvPaths paths{Path(dir / "user"), Path(dir / "public"), Path(dir / "bin")};
    test::FakeZipExtractor extractor{IFileSystem::os()};
    test::RecordingDelayProvider delays;
    KelvoUpdaterInstaller installer{paths, IFileSystem::os(), extractor, delays};
    const fs::path folder = dir / "public" / "KelvoUpdater" / "bin" / "update";
    const fs::path program = folder / "KelvoUpdater";
};

TEST_F(UpdaterStartTest, StartDetachedRunsTheUpdaterWithThePortAsOnlyArgument)
{
    if (!test::inFreshProcess({{"ZV_KELVO_INSTALL_DIR", "/elsewhere"}}))
        return;
    writeStub(program);
    test::LogCapture log;
    EXPECT_TRUE(installer.startDetached(8123));
    EXPECT_EQ(test::waitForFile(folder / "arguments.txt", std::chrono::seconds(20)),
              std::optional<std::string>("8123"));
    EXPECT_TRUE(log.contains("Using KelvoUpdater in " + program.string(), spdlog::level::info));
    EXPECT_TRUE(log.contains("Started KelvoUpdater as process", spdlog::level::info));
    // The installation it may maintain: the one above the binaries folder, whatever it inherited.
    EXPECT_EQ(test::readFile(folder / "install_dir.txt"), dir.path().string());
}

TEST_F(UpdaterStartTest, StartDetachedHandsTheTokenOverInTheEnvironmentOnly)
{
    if (!test::inFreshProcess({{"ZV_LOCAL_API_TOKEN", "inherited"}}))
        return;
    writeStub(program);
    test::LogCapture log;
    EXPECT_TRUE(installer.startDetached(8123, "0123abcd"));
    EXPECT_EQ(test::waitForFile(folder / "arguments.txt", std::chrono::seconds(20)),
              std::optional<std::string>("8123"));
    EXPECT_EQ(test::readFile(folder / "token.txt"), "0123abcd");
    EXPECT_FALSE(log.contains("0123abcd"));

    // Without a token of its own the updater must not present one it inherited.
    fs::remove(folder / "arguments.txt");
    EXPECT_TRUE(installer.startDetached(8123));
    EXPECT_EQ(test::waitForFile(folder / "arguments.txt", std::chrono::seconds(20)),
              std::optional<std::string>("8123"));
    EXPECT_EQ(test::readFile(folder / "token.txt"), "unset");
}

TEST_F(UpdaterStartTest, StartDetachedRefusesAPortNobodyListensOn)
{
    writeStub(program);
    for (const int port : {0, -1, 65536}) {
        SCOPED_TRACE(port);
        test::LogCapture log;
        EXPECT_FALSE(installer.startDetached(port));
        EXPECT_TRUE(log.contains("Not starting KelvoUpdater: " + std::to_string(port) + " is no port to reach Kelvo on",
                                 spdlog::level::err));
        EXPECT_FALSE(log.contains("Using KelvoUpdater"));
    }
    EXPECT_FALSE(fs::exists(folder / "arguments.txt"));
}

TEST_F(UpdaterStartTest, StartDetachedWithoutTheProgramStartsNothing)
{
    test::LogCapture log;
    EXPECT_FALSE(installer.startDetached(8123));
    EXPECT_TRUE(log.contains("KelvoUpdater could not be found at " + program.string(), spdlog::level::warn));
}

TEST_F(UpdaterStartTest, StartDetachedRefusesAProgramOthersCouldReplace)
{
    struct Case
    {
        std::string name;
        std::function<void(const fs::path& program)> arrange;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"program writable by everyone",
         [](const fs::path& p) { fs::permissions(p, perms::others_write, fs::perm_options::add); },
         "the program file is writable by every user"},
        {"folder writable by everyone",
         [](const fs::path& p) { fs::permissions(p.parent_path(), perms::all, fs::perm_options::replace); },
         "its folder is writable by every user"},
        {"folder writable by everyone, sticky",
         [](const fs::path& p) {
             fs::permissions(p.parent_path(), perms::all | perms::sticky_bit, fs::perm_options::replace);
         },
         "its folder is writable by every user"},
        {"program is a symbolic link",
         [](const fs::path& p) {
             const fs::path real = p.parent_path().parent_path() / "real" / "KelvoUpdater";
             writeStub(real);
             fs::remove(p);
             fs::create_symlink(real, p);
         },
         "the program is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "public");
        writeStub(program);
        c.arrange(program);
        test::LogCapture log;
        EXPECT_FALSE(installer.startDetached(8123));
        EXPECT_TRUE(log.contains("Refusing to start KelvoUpdater at " + program.string() + ": " + c.reason,
                                 spdlog::level::err));
        EXPECT_FALSE(log.contains("Started KelvoUpdater"));
    }
}

TEST_F(UpdaterStartTest, StartDetachedReportsAProgramThatCannotRun)
{
    if (!test::inFreshProcess())
        return;
    writeStub(program);
    // Not executable for anyone, root included.
    fs::permissions(program, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
                    fs::perm_options::replace);
    test::LogCapture log;
    EXPECT_FALSE(installer.startDetached(8123));
    EXPECT_TRUE(log.contains("Could not start KelvoUpdater at " + program.string(), spdlog::level::err));
}

TEST_F(UpdaterStartTest, StartKelvoRunsTheApplicationOfTheInstallationWithoutArguments)
{
    if (!test::inFreshProcess())
        return;
    const fs::path installation = dir / "installation";
    writeStub(installation / "bin" / "Kelvo");
    test::LogCapture log;
    EXPECT_TRUE(installer.startKelvo(Path(installation)));
    EXPECT_EQ(test::waitForFile(installation / "bin" / "arguments.txt", std::chrono::seconds(20)),
              std::optional<std::string>(""));
    EXPECT_TRUE(log.contains("Started Kelvo from", spdlog::level::info));

    EXPECT_FALSE(installer.startKelvo(Path(dir / "nowhere")));
    EXPECT_TRUE(
        log.contains("Could not start Kelvo at " + (dir / "nowhere" / "bin" / "Kelvo").string(), spdlog::level::err));
}

TEST_F(UpdaterStartTest, WaitWhileInUseWaitsForARunningUpdater)
{
    if (!test::inFreshProcess())
        return;
    // A running program cannot be opened for writing: copy a real one in place and run it.
    fs::create_directories(folder);
    fs::copy_file("/bin/sleep", program);
    test::PeerProcess running({program.string(), "30"});
    ASSERT_TRUE(running.started()) << running.output();
    EXPECT_FALSE(installer.waitWhileInUse());
    EXPECT_EQ(delays.delays().size(), 100u);
    running.kill();
    ASSERT_TRUE(running.outcome().has_value());
    delays.clear();
    EXPECT_TRUE(installer.waitWhileInUse());
    EXPECT_TRUE(delays.delays().empty());
}

} // namespace
} // namespace zv
