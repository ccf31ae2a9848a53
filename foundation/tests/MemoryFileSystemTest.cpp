#include <testsupport/MemoryFileSystem.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <system_error>

using zv::Path;

namespace {

std::error_code codeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::filesystem::filesystem_error& error) {
        return error.code();
    }
    return {};
}

} // namespace

TEST(MemoryFileSystemTest, FailingWritesChangeNothing)
{
    zv::test::MemoryFileSystem fs;
    const Path file("/tmp/a.txt");
    ASSERT_TRUE(fs.writeAll(file, "first"));

    fs.failNextWrites(2);
    EXPECT_FALSE(fs.writeAll(file, "second"));
    EXPECT_FALSE(fs.writeAll(Path("/tmp/b.txt"), "b"));
    EXPECT_TRUE(fs.writeAll(Path("/tmp/c.txt"), "c"));
    EXPECT_EQ(fs.readAll(file), QByteArray("first"));
    EXPECT_FALSE(fs.exists(Path("/tmp/b.txt")));

    ASSERT_TRUE(fs.createDirectories(Path("/data/full")));
    fs.failWritesBelow(Path("/data/full"));
    EXPECT_FALSE(fs.writeAll(Path("/data/full/x.bin"), "x"));
    EXPECT_TRUE(fs.writeAll(Path("/data/ok.bin"), "x"));
    EXPECT_EQ(fs.writeCount(), 3);
}

TEST(MemoryFileSystemTest, ReadOnlyFileIsNotWritable)
{
    zv::test::MemoryFileSystem fs;
    const Path file("/tmp/locked.txt");
    ASSERT_TRUE(fs.writeAll(file, "keep"));
    fs.setReadOnly(file);
    EXPECT_FALSE(fs.isWritable(file));
    EXPECT_FALSE(fs.writeAll(file, "lost"));
    EXPECT_EQ(fs.readAll(file), QByteArray("keep"));
    fs.setReadOnly(file, false);
    EXPECT_TRUE(fs.isWritable(file));
}

TEST(MemoryFileSystemTest, DeniedAccessThrowsOnQueriesAndFailsQuietlyOnContent)
{
    zv::test::MemoryFileSystem fs;
    ASSERT_TRUE(fs.createDirectories(Path("/secret/inner")));
    ASSERT_TRUE(fs.writeAll(Path("/secret/inner/key.txt"), "k"));
    fs.denyAccess(Path("/secret"));

    const auto denied = std::make_error_code(std::errc::permission_denied);
    EXPECT_EQ(codeOf([&] { (void)fs.exists(Path("/secret/inner/key.txt")); }), denied);
    EXPECT_EQ(codeOf([&] { (void)fs.isDirectory(Path("/secret/inner")); }), denied);
    EXPECT_EQ(codeOf([&] { fs.listDirectory(Path("/secret")); }), denied);
    EXPECT_EQ(codeOf([&] { (void)fs.removeAll(Path("/secret")); }), denied);
    EXPECT_FALSE(fs.isWritable(Path("/secret/inner/key.txt")));
    EXPECT_TRUE(fs.readAll(Path("/secret/inner/key.txt")).isEmpty());
    EXPECT_EQ(fs.sha256Hex(Path("/secret/inner/key.txt")), "");
    EXPECT_FALSE(fs.writeAll(Path("/secret/inner/new.txt"), "n"));
}

TEST(MemoryFileSystemTest, MissingTemporaryFolderMakesTempDirectoryThrow)
{
    zv::test::MemoryFileSystem fs(Path("/var/tmp"));
    EXPECT_TRUE(fs.isDirectory(Path("/var/tmp")));
    ASSERT_TRUE(fs.removeAll(Path("/var/tmp")));
    EXPECT_THROW(fs.makeTempDirectory(), std::filesystem::filesystem_error);
    ASSERT_TRUE(fs.createDirectories(Path("/var/tmp")));
    EXPECT_EQ(fs.makeTempDirectory().asStd().parent_path(), std::filesystem::path("/var/tmp"));
}

TEST(MemoryFileSystemTest, PathsAreComparedAfterNormalisation)
{
    zv::test::MemoryFileSystem fs;
    ASSERT_TRUE(fs.writeAll(Path("/tmp/./a.txt"), "a"));
    EXPECT_TRUE(fs.isRegularFile(Path("/tmp//a.txt")));
    EXPECT_TRUE(fs.isDirectory(Path("/tmp/")));
    EXPECT_TRUE(fs.isRegularFile(Path("tmp/a.txt")));
}
