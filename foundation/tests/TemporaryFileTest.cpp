#include <foundation/TemporaryFile.h>
#include <foundation/TemporaryFolder.h>

#include "TemporaryName.h"

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace bfs = boost::filesystem;

namespace {

const std::regex NAME_SHAPE("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}");

std::string contentOf(const bfs::path& path)
{
    return zv::test::readFile(std::filesystem::path(path.native()));
}

} // namespace

TEST(TemporaryFileTest, NamesAreUniqueAndCarryTheExtensionAsGiven)
{
    const zv::TemporaryFile first;
    const zv::TemporaryFile second;
    EXPECT_NE(first.path, second.path);
    EXPECT_EQ(first.path.parent_path(), bfs::temp_directory_path());
    EXPECT_FALSE(bfs::exists(first.path));

    struct Case
    {
        std::string extension;
        std::string expectedTail;
    };
    for (const auto& c : {Case{".vol", ".vol"}, Case{"", ""}, Case{"txt", "txt"}, Case{".tar.gz", ".tar.gz"}}) {
        SCOPED_TRACE(c.extension);
        const zv::TemporaryFile file(c.extension);
        const std::string name = file.path.filename().string();
        ASSERT_EQ(name.size(), 19 + c.expectedTail.size());
        EXPECT_TRUE(std::regex_match(name.substr(0, 19), NAME_SHAPE)) << name;
        EXPECT_EQ(name.substr(19), c.expectedTail);
    }
    EXPECT_EQ(first.path.extension(), ".vol");
}

TEST(TemporaryFileTest, TextContentFileIsPrivateAndGoesAwayWithTheObject)
{
    bfs::path path;
    {
        const auto file =
            zv::TemporaryFile::makeFileWithTextContent(QStringLiteral(u"print('gr\u00fc\u00df')\n"), ".py");
        path = file.path;
        EXPECT_EQ(path.extension(), ".py");
        EXPECT_EQ(contentOf(path), "print('gr\xC3\xBC\xC3\x9F')\n");
        const auto permissions = std::filesystem::status(path.native()).permissions();
        EXPECT_EQ(permissions, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_FALSE(bfs::exists(path));
}

TEST(TemporaryFileTest, TextFileCreationNeverReusesAnExistingFileOrLink)
{
    const zv::test::TemporaryDir dir;
    const bfs::path existing(dir.writeFile("existing.sh", "original").native());
    const bfs::path victim(dir.writeFile("victim.txt", "victim").native());
    const bfs::path link = bfs::path(dir.path().native()) / "link.sh";
    bfs::create_symlink(victim, link);

    for (const auto& path : {existing, link}) {
        SCOPED_TRACE(path.string());
        const zv::test::LogCapture log;
        try {
            zv::detail::writeNewPrivateTextFile(path, QStringLiteral("rm -rf /"));
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Could not open file: " + path.string());
        }
        EXPECT_EQ(log.matching("Could not open file: ").size(), 1u);
    }
    EXPECT_EQ(contentOf(existing), "original");
    EXPECT_EQ(contentOf(victim), "victim");
}

TEST(TemporaryFileTest, TextFileThatCannotBeCreatedThrowsTheOpenError)
{
    // Nothing can be created in /proc, not even by root.
    const zv::test::ScopedEnv tmp("TMPDIR", "/proc");
    const zv::test::LogCapture log;
    try {
        zv::TemporaryFile::makeFileWithTextContent("x", ".py");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::regex_match(error.what(), std::regex("Could not open file: /proc/[-0-9a-f]{19}\\.py")))
            << error.what();
    }
    EXPECT_EQ(log.matching("Could not open file: ").size(), 1u);
    EXPECT_TRUE(log.matching("Could not remove file: ").empty());
}

TEST(TemporaryFileTest, MovedIntoAContainerTheFileIsRemovedExactlyOnce)
{
    const zv::test::LogCapture log;
    bfs::path path;
    {
        std::vector<zv::TemporaryFile> files;
        auto file = zv::TemporaryFile::makeFileWithTextContent("data", ".txt");
        path = file.path;
        files.push_back(std::move(file));
        EXPECT_TRUE(file.path.empty());
        for (int i = 0; i < 20; ++i) // reallocations move the element again
            files.emplace_back(".tmp");
        EXPECT_EQ(files.front().path, path);
        EXPECT_TRUE(bfs::exists(path));
    }
    EXPECT_FALSE(bfs::exists(path));
    EXPECT_TRUE(log.lines().empty());
}

TEST(TemporaryFileTest, MoveAssignmentHandsOverWhatTheTargetHeld)
{
    auto a = zv::TemporaryFile::makeFileWithTextContent("a", ".txt");
    const bfs::path pathA = a.path;
    bfs::path pathB;
    {
        auto b = zv::TemporaryFile::makeFileWithTextContent("b", ".txt");
        pathB = b.path;
        a = std::move(b);
        EXPECT_EQ(a.path, pathB);
        EXPECT_EQ(b.path, pathA);
    }
    EXPECT_FALSE(bfs::exists(pathA));
    EXPECT_TRUE(bfs::exists(pathB));
}

TEST(TemporaryFileTest, RemovalFailureIsLoggedOnceAndNeverThrown)
{
    const zv::test::LogCapture log;
    bfs::path path;
    {
        zv::TemporaryFile file(".vol");
        path = file.path;
        // A non-empty folder where the file should be: removal fails, even for root.
        bfs::create_directories(path / "inside");
    }
    const auto lines = log.matching("Could not remove file: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find("TemporaryFile:"), std::string::npos);
    EXPECT_TRUE(bfs::exists(path));
    bfs::remove_all(path);
}

TEST(TemporaryFileTest, UnwrittenFileDisappearsSilently)
{
    const zv::test::LogCapture log;
    {
        const zv::TemporaryFile file;
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(TemporaryFolderTest, FolderIsCreatedAndRemovedWithItsContent)
{
    bfs::path path;
    {
        const zv::TemporaryFolder folder;
        path = folder.path;
        EXPECT_TRUE(bfs::is_directory(path));
        EXPECT_EQ(path.parent_path(), bfs::temp_directory_path());
        EXPECT_TRUE(std::regex_match(path.filename().string(), NAME_SHAPE));
        bfs::create_directories(path / "a" / "b");
        bfs::ofstream(path / "a" / "b" / "f.txt") << "x";
        bfs::ofstream(path / "g.txt") << "y";
    }
    EXPECT_FALSE(bfs::exists(path));
}

TEST(TemporaryFolderTest, FolderInsideAMissingParentCreatesTheParent)
{
    const zv::test::TemporaryDir dir;
    const bfs::path parent = bfs::path(dir.path().native()) / "p" / "q";
    {
        const zv::TemporaryFolder folder(parent);
        EXPECT_EQ(folder.path.parent_path(), parent);
        EXPECT_TRUE(bfs::is_directory(folder.path));
    }
    EXPECT_TRUE(bfs::is_empty(parent));
    const bfs::path plain(dir.writeFile("plain", "x").native());
    EXPECT_THROW(zv::TemporaryFolder{plain}, bfs::filesystem_error);
}

TEST(TemporaryFolderTest, MovedIntoAContainerTheFolderIsRemovedExactlyOnce)
{
    const zv::test::LogCapture log;
    std::vector<bfs::path> paths;
    {
        std::vector<zv::TemporaryFolder> folders;
        for (int i = 0; i < 10; ++i) {
            zv::TemporaryFolder folder;
            paths.push_back(folder.path);
            folders.push_back(std::move(folder));
            EXPECT_TRUE(folder.path.empty());
        }
        zv::TemporaryFolder other;
        const bfs::path otherPath = other.path;
        folders.front() = std::move(other);
        EXPECT_EQ(folders.front().path, otherPath);
        EXPECT_EQ(other.path, paths.front());
        paths.push_back(otherPath);
    }
    for (const auto& p : paths)
        EXPECT_FALSE(bfs::exists(p)) << p;
    EXPECT_TRUE(log.lines().empty());
}

TEST(TemporaryFolderTest, RemovalFailureIsLoggedOnceAndNeverThrown)
{
    const zv::test::LogCapture log;
    bfs::path real;
    {
        zv::TemporaryFolder folder;
        real = folder.path;
        // A name too long for the file system cannot be removed, even by root.
        folder.path = real / std::string(300, 'n');
    }
    bfs::remove_all(real);
    const auto lines = log.matching("Could not remove file: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::err);
}
