/*
 * Checks that FileSystem reports existing and missing paths correctly, hands out one shared
 * instance, and can be replaced through its virtual method.
 */
#include <storage/utils/FileSystem.h>

#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <future>

namespace {

using zv::storage::FileSystem;
namespace bfs = boost::filesystem;

TEST(FileSystemTest, ExistsAnswersForEveryKindOfEntry)
{
    zv::test::TemporaryDir dir;
    const auto file = dir.writeFile("file.txt", "x");
    const FileSystem& fs = FileSystem::instance();
    EXPECT_TRUE(fs.exists(bfs::path(dir.path().string())));
    EXPECT_TRUE(fs.exists(bfs::path(file.string())));
    // The parent directories are missing too, and the answer must still be false, not an
    // exception.
    EXPECT_FALSE(fs.exists(bfs::path((dir / "missing/parent/file.txt").string())));
}

TEST(FileSystemTest, ConcurrentFirstCallsShareOneObjectAndASubstituteCanStandIn)
{
    // The async policy forces separate threads, so both calls may race to create the instance.
    auto first = std::async(std::launch::async, [] { return &FileSystem::instance(); });
    auto second = std::async(std::launch::async, [] { return &FileSystem::instance(); });
    EXPECT_EQ(first.get(), second.get());

    struct Everything : FileSystem
    {
        bool exists(const bfs::path&) const override { return true; }
    };
    // Called through a base reference below, so the override is reached by virtual dispatch.
    const Everything substitute;
    const FileSystem& used = substitute;
    EXPECT_TRUE(used.exists("/no/such/path"));
    EXPECT_NE(&used, &FileSystem::instance());
}

} // namespace
