// Starting the updater and the application as real detached processes: stub programs write
// their arguments to a file, which the test waits for.

#include <zvtools/testing/FakeZipExtractor.h>
#include <zvtools/testing/TestZvPaths.h>

#include <zvtools/KelvoUpdaterInstaller.h>

#include <foundation/OsFileSystem.h>

#include <testsupport/PeerProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/OtherUser.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitForFile.h>

#include <logging/Logger.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zv {
namespace {

namespace fs = std::filesystem;
using fs::perms;

// The other user of the workstation, and the group through which users share the folder.
constexpr uid_t OTHER_USER = 4001;
constexpr gid_t SHARED_GROUP = 4002;

constexpr perms PROGRAM_MODE =
    perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
// Nobody but the owner may change what lies on the way to the program.
constexpr perms FOLDER_MODE = PROGRAM_MODE;

/// A program that writes "<its arguments>" to arguments.txt in output (its own folder unless
/// given: it is started under a name of /proc, not its path), in one step, after writing the local
/// API token of its environment ("unset" without one) to token.txt, the installation folder it was
/// given to install_dir.txt and its label to ran.txt.
void writeStub(const fs::path& program, const fs::path& output = {}, const std::string& label = "genuine",
               const std::string& first = {})
{
    fs::create_directories(program.parent_path());
    test::TemporaryDir scratch;
    const std::string folder = (output.empty() ? program.parent_path() : output).string();
    const std::string script = "#!/bin/sh\n"
                               "folder='"
                               + folder + "'\n" + first + "printf '%s' '" + label + "' > \"$folder/ran.txt\"\n"
                               + "printf '%s' \"${ZV_LOCAL_API_TOKEN-unset}\" > \"$folder/token.txt\"\n"
                               + "printf '%s' \"${ZV_KELVO_INSTALL_DIR-unset}\" > \"$folder/install_dir.txt\"\n"
                               + "printf '%s' \"$*\" > \"$folder/arguments.tmp\"\n"
                               + "mv \"$folder/arguments.tmp\" \"$folder/arguments.txt\"\n";
    const auto text = scratch.writeFile("stub", script);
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
    const fs::path root = dir / "public" / "KelvoUpdater";
    const fs::path bin = root / "bin";
    const auto chmod = [](const fs::path& p, perms mode) { fs::permissions(p, mode, fs::perm_options::replace); };
    const auto chown = [](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), OTHER_USER, OTHER_USER), 0); };
    struct Case
    {
        std::string name;
        std::function<void()> arrange;
        std::string reason;
    };
    const std::string renameable = " is writable by others than its owner without the sticky bit";
    const std::vector<Case> cases = {
        {"program writable by its group", [&] { fs::permissions(program, perms::group_write, fs::perm_options::add); },
         program.string() + " is writable by others than its owner"},
        {"program writable by everyone", [&] { fs::permissions(program, perms::others_write, fs::perm_options::add); },
         program.string() + " is writable by others than its owner"},
        {"folder writable by everyone", [&] { chmod(folder, perms::all); },
         program.string() + " can be renamed by other users: " + folder.string() + renameable},
        {"folder writable by its group", [&] { chmod(folder, FOLDER_MODE | perms::group_write); },
         program.string() + " can be renamed by other users: " + folder.string() + renameable},
        {"folder writable by everyone, sticky", [&] { chmod(folder, perms::all | perms::sticky_bit); },
         folder.string() + " is writable by every user"},
        {"a folder further up writable by its group", [&] { chmod(root, FOLDER_MODE | perms::group_write); },
         bin.string() + " can be renamed by other users: " + root.string() + renameable},
        {"the shared folder writable by everyone", [&] { chmod(dir / "public", perms::all); },
         root.string() + " can be renamed by other users: " + (dir / "public").string() + renameable},
        {"program is a symbolic link",
         [&] {
             const fs::path real = folder.parent_path() / "real" / "KelvoUpdater";
             writeStub(real);
             fs::remove(program);
             fs::create_symlink(real, program);
         },
         program.string() + " is a symbolic link"},
        {"a folder on the way is a symbolic link",
         [&] {
             fs::rename(bin, root / "elsewhere");
             fs::create_symlink(root / "elsewhere", bin);
         },
         bin.string() + " is a symbolic link"},
        {"program is a folder",
         [&] {
             fs::remove(program);
             fs::create_directory(program);
         },
         program.string() + " is not a regular file"},
        {"program of another user", [&] { chown(program); }, program.string() + " belongs to another user"},
        {"folder of another user", [&] { chown(folder); }, folder.string() + " belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "public");
        writeStub(program);
        for (const fs::path& level : {dir / "public", root, bin})
            chmod(level, FOLDER_MODE);
        c.arrange();
        test::LogCapture log;
        EXPECT_FALSE(installer.startDetached(8123));
        EXPECT_TRUE(
            log.contains("Refusing to start KelvoUpdater at " + program.string() + ": " + c.reason, spdlog::level::err))
            << (log.matching("Refusing").empty() ? std::string("nothing refused") : log.matching("Refusing")[0].text);
        EXPECT_FALSE(log.contains("Started KelvoUpdater"));
    }
    EXPECT_FALSE(fs::exists(folder / "ran.txt"));
}

TEST_F(UpdaterStartTest, StartDetachedRunsOnlyItsOwnProgramWhateverAnotherUserMayDoInTheSharedFolder)
{
    if (!test::inFreshProcess())
        return;
    // The other user plays from a child process with their own user and group ids: they rename the
    // updater's folder away and put their own program in its place, where the shared folder lets them.
    const fs::path shared = dir / "public";
    const fs::path root = shared / "KelvoUpdater";
    const fs::path attack = dir / "attack";
    struct Case
    {
        std::string name;
        perms mode;
        bool othersMayRename;
    };
    const std::vector<Case> cases = {
        {"0777", perms::all, true},
        {"0775, the other user in its group", perms::all & ~perms::others_write, true},
        {"2775, the other user in its group", (perms::all & ~perms::others_write) | perms::set_gid, true},
        {"1777", perms::all | perms::sticky_bit, false},
        {"0755", FOLDER_MODE, false},
    };
    fs::permissions(dir.path(), FOLDER_MODE, fs::perm_options::replace);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(shared);
        fs::remove_all(attack);
        writeStub(program);
        for (const fs::path& level : {root, root / "bin"})
            fs::permissions(level, FOLDER_MODE, fs::perm_options::replace);
        ASSERT_EQ(::chown(shared.c_str(), 0, SHARED_GROUP), 0);
        fs::permissions(shared, c.mode, fs::perm_options::replace);
        // Their program, which they can read.
        writeStub(attack / "theirs", attack, "other");
        const std::string moved = (shared / "moved").string();
        const std::vector<std::string> levels = {root.string(), (root / "bin").string(), folder.string()};
        const std::string copy = "cp '" + (attack / "theirs").string() + "' '" + program.string() + "'";

        // Nothing allocates after the fork: another thread may have held the allocator's lock.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const gid_t groups[] = {SHARED_GROUP};
            if (::setgroups(1, groups) != 0 || ::setgid(OTHER_USER) != 0 || ::setuid(OTHER_USER) != 0)
                ::_exit(2);
            if (::rename(root.c_str(), moved.c_str()) != 0)
                ::_exit(1);
            for (const std::string& level : levels)
                if (::mkdir(level.c_str(), 0755) != 0)
                    ::_exit(3);
            ::execl("/bin/sh", "sh", "-c", copy.c_str(), static_cast<char*>(nullptr));
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), c.othersMayRename ? 0 : 1) << "the other user's rename";

        test::LogCapture log;
        if (c.othersMayRename) {
            EXPECT_FALSE(installer.startDetached(8123, "0123abcd"));
            EXPECT_TRUE(log.contains("Refusing to start KelvoUpdater at " + program.string() + ": " + root.string()
                                         + " can be renamed by other users: " + shared.string()
                                         + " is writable by others than its owner without the sticky bit",
                                     spdlog::level::err));
        } else {
            EXPECT_TRUE(installer.startDetached(8123, "0123abcd"));
            EXPECT_EQ(test::waitForFile(folder / "arguments.txt", std::chrono::seconds(20)),
                      std::optional<std::string>("8123"));
            EXPECT_EQ(test::readFile(folder / "ran.txt"), "genuine");
            EXPECT_EQ(test::readFile(folder / "token.txt"), "0123abcd");
        }
        EXPECT_FALSE(fs::exists(attack / "ran.txt")) << test::readFile(attack / "token.txt");
    }
}

/// The program's plugin below its folder, which the program runs before anything else: it writes
/// "plugin <label>" to plugin.txt in output.
void writePlugin(const fs::path& plugin, const fs::path& output, const std::string& label)
{
    fs::create_directories(plugin.parent_path());
    std::ofstream(plugin) << "printf 'plugin %s' '" + label + "' > '" + (output / "plugin.txt").string() + "'\n";
}

// What the updater loads from below its own folder runs as the user, with the local API token:
// whatever there others could have changed refuses the start, at any depth.
TEST_F(UpdaterStartTest, StartDetachedRefusesATreeBelowTheProgramThatOthersCouldChange)
{
    if (!test::inFreshProcess())
        return;
    const fs::path root = dir / "public" / "KelvoUpdater";
    const fs::path plugins = folder / "plugins";
    const fs::path plugin = plugins / "deep" / "plugin.sh";
    const auto chmod = [](const fs::path& p, perms mode) { fs::permissions(p, mode, fs::perm_options::replace); };
    const perms plain = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    struct Case
    {
        std::string name;
        std::function<void()> arrange;
        std::string reason; // empty: starts
    };
    const std::string writable = " is writable by others than its owner";
    const std::vector<Case> cases = {
        {"plugin folder made under umask 000", [&] { chmod(plugins, perms::all); }, plugins.string() + writable},
        {"plugin folder made under umask 002", [&] { chmod(plugins, FOLDER_MODE | perms::group_write); },
         plugins.string() + writable},
        {"plugin folder writable by everyone, sticky", [&] { chmod(plugins, perms::all | perms::sticky_bit); },
         plugins.string() + writable},
        {"folder deeper down writable by its group",
         [&] { chmod(plugin.parent_path(), FOLDER_MODE | perms::group_write); },
         plugin.parent_path().string() + writable},
        {"plugin made under umask 000", [&] { chmod(plugin, plain | perms::group_write | perms::others_write); },
         plugin.string() + writable},
        {"plugin made under umask 002", [&] { chmod(plugin, plain | perms::group_write); }, plugin.string() + writable},
        {"plugin of another user",
         [&] { ASSERT_EQ(::lchown(plugin.c_str(), test::OTHER_USER_ID, test::OTHER_USER_ID), 0); },
         plugin.string() + " belongs to another user"},
        {"a link below the program's folder", [&] { fs::create_symlink(dir / "elsewhere", plugins / "link"); },
         (plugins / "link").string() + " is a symbolic link"},
        {"everything its owner's alone", [] {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "public");
        writeStub(program);
        writePlugin(plugin, folder, "genuine");
        for (const fs::path& level : {dir / "public", root, root / "bin", plugins, plugin.parent_path()})
            chmod(level, FOLDER_MODE);
        chmod(plugin, plain);
        c.arrange();
        test::LogCapture log;
        const bool started = installer.startDetached(8123);
        if (c.reason.empty()) {
            EXPECT_TRUE(started);
            EXPECT_FALSE(log.contains("Refusing"));
            EXPECT_EQ(test::waitForFile(folder / "arguments.txt", std::chrono::seconds(20)),
                      std::optional<std::string>("8123"));
            continue;
        }
        EXPECT_FALSE(started);
        EXPECT_TRUE(
            log.contains("Refusing to start KelvoUpdater at " + program.string() + ": " + c.reason, spdlog::level::err))
            << (log.matching("Refusing").empty() ? std::string("nothing refused") : log.matching("Refusing")[0].text);
        EXPECT_FALSE(log.contains("Started KelvoUpdater"));
    }
}

// Another user, played by a child process of another uid, replaces the plugin where the modes an
// install left let them (a plugin folder made under umask 000, or under 002 with them in its group):
// the start refuses, and their plugin never runs with the user's token. Where they cannot, the
// user's start runs the genuine plugin.
TEST_F(UpdaterStartTest, StartDetachedRunsNoPluginAnotherUserReplaced)
{
    if (const std::string reason = test::otherUserUnavailable(); !reason.empty())
        GTEST_SKIP() << reason;
    if (!test::inFreshProcess())
        return;
    const fs::path root = dir / "public" / "KelvoUpdater";
    const fs::path plugins = folder / "plugins";
    const fs::path plugin = plugins / "plugin.sh";
    const fs::path attack = dir / "attack";
    struct Case
    {
        std::string name;
        perms folderMode;
        perms pluginMode;
        bool othersMayReplace;
    };
    const perms plain = perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    const std::vector<Case> cases = {
        {"umask 000", perms::all, plain | perms::group_write | perms::others_write, true},
        {"umask 002, the other user in the folder's group", FOLDER_MODE | perms::group_write,
         plain | perms::group_write, true},
        {"umask 022", FOLDER_MODE, plain, false},
        {"umask 077", perms::owner_all, perms::owner_read | perms::owner_write, false},
    };
    fs::permissions(dir.path(), FOLDER_MODE, fs::perm_options::replace);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "public");
        fs::remove_all(attack);
        writeStub(program, {}, "genuine", "sh '" + plugin.string() + "'\n");
        writePlugin(plugin, folder, "genuine");
        for (const fs::path& level : {dir / "public", root, root / "bin"})
            fs::permissions(level, FOLDER_MODE, fs::perm_options::replace);
        ASSERT_EQ(::chown(plugins.c_str(), 0, test::SHARED_GROUP_ID), 0);
        ASSERT_EQ(::chown(plugin.c_str(), 0, test::SHARED_GROUP_ID), 0);
        fs::permissions(plugins, c.folderMode, fs::perm_options::replace);
        fs::permissions(plugin, c.pluginMode, fs::perm_options::replace);
        fs::create_directories(attack);
        fs::permissions(attack, perms::all, fs::perm_options::replace);
        writePlugin(attack / "theirs.sh", attack, "other");
        fs::permissions(attack / "theirs.sh", perms::all, fs::perm_options::replace);
        // They write over the plugin, or put theirs in its place.
        const std::string replace = "cat '" + (attack / "theirs.sh").string() + "' > '" + plugin.string()
                                    + "' 2>/dev/null || { rm -f '" + plugin.string() + "' && cp '"
                                    + (attack / "theirs.sh").string() + "' '" + plugin.string() + "'; } 2>/dev/null";
        const int replaced =
            test::runShellAs(test::OTHER_USER_ID, test::OTHER_USER_ID, {test::SHARED_GROUP_ID}, replace);
        ASSERT_NE(replaced, 126) << "could not act as the other user";
        ASSERT_EQ(replaced == 0, c.othersMayReplace) << "the other user's replacement: " << replaced;

        test::LogCapture log;
        if (c.othersMayReplace) {
            EXPECT_FALSE(installer.startDetached(8123, "0123abcd"));
            EXPECT_TRUE(log.contains("Refusing to start KelvoUpdater at " + program.string() + ": " + plugins.string()
                                         + " is writable by others than its owner",
                                     spdlog::level::err));
        } else {
            EXPECT_TRUE(installer.startDetached(8123, "0123abcd"));
            EXPECT_EQ(test::waitForFile(folder / "arguments.txt", std::chrono::seconds(20)),
                      std::optional<std::string>("8123"));
            EXPECT_EQ(test::readFile(folder / "plugin.txt"), "plugin genuine");
            EXPECT_EQ(test::readFile(folder / "token.txt"), "0123abcd");
        }
        EXPECT_FALSE(fs::exists(attack / "plugin.txt")) << "their plugin ran";
    }
}

TEST_F(UpdaterStartTest, StartDetachedStartsTheProgramItCheckedWhenAnotherIsRenamedInMeanwhile)
{
    if (!test::inFreshProcess())
        return;
    writeStub(program);
    for (const fs::path& level : {dir / "public", folder.parent_path().parent_path(), folder.parent_path()})
        fs::permissions(level, FOLDER_MODE, fs::perm_options::replace);
    writeStub(folder / "swap" / "KelvoUpdater", folder, "swapped");
    // Between the check and the start: the line logged there swaps the program.
    bool swapped = false;
    const int handle =
        logger::registerLoggingHandle(logger::LevelCallback([&](const std::string& text, spdlog::level::level_enum) {
            if (!swapped && text.find("Starting KelvoUpdater from /proc/self/fd/") != std::string::npos) {
                fs::rename(folder / "swap" / "KelvoUpdater", program);
                swapped = true;
            }
        }));
    const bool started = installer.startDetached(8123);
    logger::unregisterLoggingHandle(handle);
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(started);
    EXPECT_EQ(test::waitForFile(folder / "arguments.txt", std::chrono::seconds(20)),
              std::optional<std::string>("8123"));
    EXPECT_EQ(test::readFile(folder / "ran.txt"), "genuine");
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
