#include <foundation/OsFileSystem.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

using zv::Path;

using zv::test::ScopedEnv;

TEST(OsFileSystemTest, OsIsOneInstanceForEveryThread)
{
    auto other = std::async(std::launch::async, [] { return &zv::IFileSystem::os(); });
    EXPECT_EQ(other.get(), &zv::IFileSystem::os());
    EXPECT_NE(dynamic_cast<zv::filesystem::OsFileSystem*>(&zv::IFileSystem::os()), nullptr);
}

TEST(OsFileSystemTest, WriteAllReportsBytesThatNeverReachTheDisk)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Opening succeeds; the buffered bytes fail at flush with "no space left".
    EXPECT_FALSE(zv::IFileSystem::os().writeAll(Path("/dev/full"), QByteArray(70000, 'x')));
    EXPECT_FALSE(zv::IFileSystem::os().writeAll(Path("/dev/full"), "x"));
}

TEST(OsFileSystemTest, IsWritableOnAMissingPathLeavesNoFileBehind)
{
    const zv::test::TemporaryDir dir;
    EXPECT_FALSE(zv::IFileSystem::os().isWritable(Path(dir / "new.txt")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(OsFileSystemTest, Sha256OfAnUnopenableFileLogsOneErrorAndGivesNoDigest)
{
    const zv::test::TemporaryDir dir;
    const zv::test::LogCapture log;
    EXPECT_EQ(zv::IFileSystem::os().sha256Hex(Path(dir / "missing.bin")), "");
    const auto lines = log.matching("Could not open file: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find("missing.bin"), std::string::npos);
}

TEST(OsFileSystemTest, ListDirectoryFollowsLinksToFolders)
{
    const zv::test::TemporaryDir dir;
    std::filesystem::create_directory(dir / "real");
    dir.writeFile("file.txt", "x");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    std::filesystem::create_symlink(dir / "file.txt", dir / "filelink");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");

    std::vector<std::string> names;
    for (const auto& p : zv::IFileSystem::os().listDirectory(Path(dir.path())))
        names.push_back(p.asString());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{(dir / "link").string(), (dir / "real").string()}));
}

TEST(OsFileSystemTest, MakeTempDirectoryFailsWhenTheTemporaryFolderIsMissing)
{
    const zv::test::TemporaryDir dir;
    const ScopedEnv tmp("TMPDIR", (dir / "gone").string());
    EXPECT_THROW(zv::IFileSystem::os().makeTempDirectory(), std::exception);
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));

    const ScopedEnv here("TMPDIR", dir.path().string());
    const Path made = zv::IFileSystem::os().makeTempDirectory();
    EXPECT_EQ(made.asStd().parent_path(), dir.path());
}

TEST(OsFileSystemTest, CreateExclusiveLeavesOnlyTheFileBehind)
{
    zv::test::TemporaryDir dir;
    auto& fs = zv::IFileSystem::os();
    EXPECT_TRUE(fs.createExclusive(Path(dir / "lock"), "2024-03-01T10:15:30Z"));
    EXPECT_FALSE(fs.createExclusive(Path(dir / "lock"), "other"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"lock"});
    EXPECT_EQ(zv::test::readFile(dir / "lock"), "2024-03-01T10:15:30Z");
}

TEST(OsFileSystemTest, CreateExclusiveNeverReplacesALink)
{
    zv::test::TemporaryDir dir;
    std::filesystem::create_symlink(dir / "elsewhere", dir / "lock");
    EXPECT_FALSE(zv::IFileSystem::os().createExclusive(Path(dir / "lock"), "x"));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

TEST(OsFileSystemTest, SetPermissionsGivesExactlyTheBitsAskedFor)
{
    using std::filesystem::perms;
    zv::test::TemporaryDir dir;
    const auto folder = dir / "shared";
    std::filesystem::create_directories(folder);
    const auto file = dir.writeFile("shared/program", "#!/bin/sh\n");
    const perms ownerWrites =
        perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    for (const auto& p : {folder, file}) {
        SCOPED_TRACE(p.string());
        std::filesystem::permissions(p, perms::all | perms::sticky_bit, std::filesystem::perm_options::replace);
        zv::IFileSystem::os().setPermissions(Path(p), ownerWrites);
        EXPECT_EQ(std::filesystem::status(p).permissions(), ownerWrites);
        std::filesystem::permissions(p, perms::owner_read, std::filesystem::perm_options::replace);
        zv::IFileSystem::os().setPermissions(Path(p), ownerWrites);
        EXPECT_EQ(std::filesystem::status(p).permissions(), ownerWrites);
    }
}

// A folder other users may change: a link they planted on the way, or a folder of theirs, is
// refused, and nothing is made through it.
TEST(OsFileSystemTest, CreateOwnedFoldersRefusesALinkOrAFolderOfAnotherUser)
{
    const zv::test::TemporaryDir dir;
    const std::filesystem::path base = dir / "public";
    const std::filesystem::path elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(base);
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_symlink(elsewhere, base / "python");
    std::filesystem::create_directories(base / "bin");
    ASSERT_EQ(::chown((base / "bin").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
    std::filesystem::create_symlink(elsewhere, dir / "linked");
    struct Case
    {
        std::filesystem::path base;
        std::filesystem::path folder;
        std::string reason;
    };
    for (const Case& c :
         {Case{base, base / "python" / "3.7.4", (base / "python").string() + " is a symbolic link"},
          Case{base, base / "bin" / "tool", (base / "bin").string() + " belongs to another user"},
          Case{dir / "linked", dir / "linked" / "KelvoUpdater", (dir / "linked").string() + " is a symbolic link"}}) {
        SCOPED_TRACE(c.folder.string());
        EXPECT_EQ(zv::IFileSystem::os().createOwnedFolders(Path(c.base), Path(c.folder)), c.reason);
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(std::filesystem::is_empty(base / "bin"));
}
