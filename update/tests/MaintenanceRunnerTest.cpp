// The maintenance runner against a fake maintenance tool, a shell script in a temporary
// installation that records its arguments and ends with the exit code it is told.

#include <update/MaintenanceRunner.h>
#include <update/UpdatePlatform.h>

#include <zvtools/KelvoUpdaterInstaller.h>
#include <zvtools/UpdateFailedException.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zv::update {
namespace {

namespace fs = std::filesystem;

const std::string NOT_AVAILABLE = "Could not start Kelvo update: Maintenance is not available.";
const std::string ALREADY_RUNNING = "Could not start Kelvo update: MaintenanceTool is already running.";
const std::string NOT_STARTED = "Could not start Kelvo update: MaintenanceTool could not be started.";

class MaintenanceRunnerTest : public ::testing::Test
{
protected:
    /// The tool writes its arguments, one a line, to arguments.txt beside itself and ends with
    /// the code in exit_code.txt (0 without it).
    void writeTool()
    {
        dir.writeFile("install/" + std::string(MAINTENANCE_TOOL) + EXECUTABLE_SUFFIX,
                      "#!/bin/sh\n"
                      "folder=$(dirname \"$0\")\n"
                      "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > \"$folder/arguments.txt\"\n"
                      "code=0\n"
                      "[ -f \"$folder/exit_code.txt\" ] && code=$(cat \"$folder/exit_code.txt\")\n"
                      "exit \"$code\"\n");
        fs::permissions(tool(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::replace);
    }
    void writeScript() { dir.writeFile("install/bin/resources/update.qs", "// unattended update\n"); }

    fs::path install() const { return dir / "install"; }
    fs::path tool() const { return install() / (std::string(MAINTENANCE_TOOL) + EXECUTABLE_SUFFIX); }
    fs::path script() const { return install() / "bin" / "resources" / "update.qs"; }

    /// The failure text of startUpdate, empty when it started.
    static std::string startFailure(MaintenanceRunner& runner, const fs::path& folder)
    {
        try {
            runner.startUpdate(Path(folder), "quorbel.example/Kelvo/stable");
            return {};
        } catch (const UpdateFailedException& error) {
            return error.what();
        }
    }

    zv::test::TemporaryDir dir;
    zv::test::ScopedEnv installation{KelvoUpdaterInstaller::INSTALL_DIR_VARIABLE, (dir / "install").string()};
};

TEST_F(MaintenanceRunnerTest, TheToolRunsWithTheScriptAndTheRepositoryAndIsAwaited)
{
    if (!zv::test::inFreshProcess())
        return;
    writeTool();
    writeScript();
    MaintenanceRunner runner;
    zv::test::LogCapture log;
    EXPECT_EQ(startFailure(runner, install()), "");
    runner.wait();
    EXPECT_EQ(zv::test::readFile(install() / "arguments.txt"),
              "--script\n" + script().string() + "\n--addRepository\nquorbel.example/Kelvo/stable\n");
    EXPECT_TRUE(log.contains("Starting " + tool().string(), spdlog::level::info));
}

TEST_F(MaintenanceRunnerTest, AToolThatFailsIsStillAwaitedNormally)
{
    if (!zv::test::inFreshProcess())
        return;
    writeTool();
    writeScript();
    dir.writeFile("install/exit_code.txt", "3");
    MaintenanceRunner runner;
    EXPECT_EQ(startFailure(runner, install()), "");
    runner.wait();
    EXPECT_TRUE(fs::exists(install() / "arguments.txt"));
}

TEST_F(MaintenanceRunnerTest, WaitingBeforeAnyStartReturnsAtOnce)
{
    MaintenanceRunner runner;
    runner.wait();
}

TEST_F(MaintenanceRunnerTest, AMissingToolOrScriptIsNamedAndNothingStarts)
{
    struct Case
    {
        std::string name;
        bool tool;
        bool script;
    };
    for (const Case& missing :
         {Case{"no tool", false, true}, Case{"no script", true, false}, Case{"neither", false, false}}) {
        SCOPED_TRACE(missing.name);
        fs::remove_all(install());
        if (missing.tool)
            writeTool();
        if (missing.script)
            writeScript();
        MaintenanceRunner runner;
        zv::test::LogCapture log;
        EXPECT_EQ(startFailure(runner, install()), NOT_AVAILABLE);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].text.find("Missing " + tool().string() + " or " + script().string()), std::string::npos);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        EXPECT_NE(lines[1].text.find(NOT_AVAILABLE), std::string::npos);
        EXPECT_EQ(lines[1].level, spdlog::level::err);
        runner.wait();
        EXPECT_FALSE(fs::exists(install() / "arguments.txt"));
    }
}

TEST_F(MaintenanceRunnerTest, AToolThatCannotBeExecutedEndsTheUpdateWithItsOwnFailure)
{
    if (!zv::test::inFreshProcess())
        return;
    struct Case
    {
        std::string name;
        std::function<void()> spoil;
    };
    const std::vector<Case> cases = {
        {"no execute permission",
         [this] {
             fs::permissions(tool(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                             fs::perm_options::replace);
         }},
        {"missing interpreter",
         [this] {
             dir.writeFile("install/" + std::string(MAINTENANCE_TOOL) + EXECUTABLE_SUFFIX,
                           "#!/nonexistent/interpreter\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install());
        writeTool();
        writeScript();
        c.spoil();
        MaintenanceRunner runner;
        zv::test::LogCapture log;
        EXPECT_EQ(startFailure(runner, install()), NOT_STARTED);
        EXPECT_TRUE(log.contains(tool().string() + " did not start", spdlog::level::err));
        EXPECT_TRUE(log.contains(NOT_STARTED, spdlog::level::err));
        runner.wait();
        EXPECT_FALSE(fs::exists(install() / "arguments.txt"));
    }
}

TEST_F(MaintenanceRunnerTest, ARunnerServesOneUpdateOnly)
{
    if (!zv::test::inFreshProcess())
        return;
    // Also after a first start that failed.
    MaintenanceRunner failed;
    EXPECT_EQ(startFailure(failed, install()), NOT_AVAILABLE);
    writeTool();
    writeScript();
    zv::test::LogCapture log;
    EXPECT_EQ(startFailure(failed, install()), ALREADY_RUNNING);
    EXPECT_TRUE(log.contains(ALREADY_RUNNING, spdlog::level::err));
    EXPECT_FALSE(fs::exists(install() / "arguments.txt"));

    MaintenanceRunner started;
    EXPECT_EQ(startFailure(started, install()), "");
    EXPECT_EQ(startFailure(started, install()), ALREADY_RUNNING);
    started.wait();
    EXPECT_TRUE(fs::exists(install() / "arguments.txt"));
}

TEST_F(MaintenanceRunnerTest, OnlyTheNamedInstallationWithFilesOnlyItsOwnersChangeIsMaintained)
{
    struct Case
    {
        std::string name;
        std::function<void()> arrange;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"another folder",
         [&] {
             fs::create_directories(dir / "other");
             fs::copy(install(), dir / "other" / "install", fs::copy_options::recursive);
         },
         "it is not the installation named in ZV_KELVO_INSTALL_DIR"},
        {"no folder named", [&] { ::unsetenv(KelvoUpdaterInstaller::INSTALL_DIR_VARIABLE); },
         "no installation was named in ZV_KELVO_INSTALL_DIR"},
        {"tool writable by others", [&] { fs::permissions(tool(), fs::perms::others_write, fs::perm_options::add); },
         "Refusing to use " + tool().string() + ": every user may write to it"},
        {"script writable by others",
         [&] { fs::permissions(script(), fs::perms::others_write, fs::perm_options::add); },
         "Refusing to use " + script().string() + ": every user may write to it"},
        {"tool a link",
         [&] {
             const fs::path real = dir.writeFile("elsewhere/tool", "#!/bin/sh\n");
             fs::remove(tool());
             fs::create_symlink(real, tool());
         },
         "Refusing to use " + tool().string() + ": it is a symbolic link"},
        {"script a folder",
         [&] {
             fs::remove(script());
             fs::create_directories(script());
         },
         "Refusing to use " + script().string() + ": it is not a regular file"},
    };
    for (const Case& refused : cases) {
        SCOPED_TRACE(refused.name);
        fs::remove_all(install());
        fs::remove_all(dir / "other");
        writeTool();
        writeScript();
        zv::test::ScopedEnv named(KelvoUpdaterInstaller::INSTALL_DIR_VARIABLE, install().string());
        refused.arrange();
        const fs::path folder = refused.name == "another folder" ? dir / "other" / "install" : install();
        MaintenanceRunner runner;
        zv::test::LogCapture log;
        EXPECT_EQ(startFailure(runner, folder), NOT_AVAILABLE);
        EXPECT_TRUE(log.contains(refused.logged, spdlog::level::err));
        EXPECT_FALSE(log.contains("Starting "));
        runner.wait();
        EXPECT_FALSE(fs::exists(folder / "arguments.txt"));
    }
}

TEST_F(MaintenanceRunnerTest, TheNamedFolderMayBeWrittenWithATrailingSeparator)
{
    if (!zv::test::inFreshProcess())
        return;
    writeTool();
    writeScript();
    zv::test::ScopedEnv named(KelvoUpdaterInstaller::INSTALL_DIR_VARIABLE, install().string() + "/");
    MaintenanceRunner runner;
    EXPECT_EQ(startFailure(runner, install()), "");
    runner.wait();
    EXPECT_TRUE(fs::exists(install() / "arguments.txt"));
}

} // namespace
} // namespace zv::update
