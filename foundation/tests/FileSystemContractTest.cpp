// One contract for every IFileSystem: the operating system's and the in-memory one of the tests.

#include <foundation/OsFileSystem.h>

#include <testsupport/MemoryFileSystem.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using zv::Path;

namespace {

/// A file system with a folder of its own to work in.
struct Subject
{
    virtual ~Subject() = default;
    virtual zv::IFileSystem& fs() = 0;
    virtual Path root() const = 0;
};

struct OsSubject : Subject
{
    zv::test::TemporaryDir dir;
    zv::IFileSystem& fs() override { return zv::IFileSystem::os(); }
    Path root() const override { return Path(dir.path()); }
};

struct MemorySubject : Subject
{
    zv::test::MemoryFileSystem memory;
    MemorySubject() { EXPECT_TRUE(memory.createDirectories(Path("/work"))); }
    zv::IFileSystem& fs() override { return memory; }
    Path root() const override { return Path("/work"); }
};

struct Kind
{
    std::string name;
    std::function<std::unique_ptr<Subject>()> make;
};

class FileSystemContractTest : public ::testing::TestWithParam<Kind>
{
protected:
    void SetUp() override { m_subject = GetParam().make(); }
    zv::IFileSystem& fs() { return m_subject->fs(); }
    Path at(const std::string& relative) const { return m_subject->root() / relative; }
    Path file(const std::string& relative, const QByteArray& content)
    {
        const Path p = at(relative);
        EXPECT_TRUE(fs().writeAll(p, content)) << relative;
        return p;
    }
    Path folder(const std::string& relative)
    {
        const Path p = at(relative);
        (void)fs().createDirectories(p); // an existing folder is as good
        return p;
    }

private:
    std::unique_ptr<Subject> m_subject;
};

std::vector<std::string> names(const std::vector<Path>& paths)
{
    std::vector<std::string> result;
    for (const auto& p : paths)
        result.push_back(p.asString());
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

TEST_P(FileSystemContractTest, KindQueriesFollowWhatIsThere)
{
    const Path f = file("a.txt", "x");
    const Path d = folder("sub");
    const Path missing = at("missing");
    struct Case
    {
        Path path;
        bool exists, directory, regular;
    };
    for (const auto& c : {Case{f, true, false, true}, Case{d, true, true, false}, Case{missing, false, false, false},
                          Case{at("a.txt/below"), false, false, false}}) {
        SCOPED_TRACE(c.path.asString());
        EXPECT_EQ(fs().exists(c.path), c.exists);
        EXPECT_EQ(fs().isDirectory(c.path), c.directory);
        EXPECT_EQ(fs().isRegularFile(c.path), c.regular);
    }
}

TEST_P(FileSystemContractTest, IsEmptyForFoldersAndFilesAndThrowsWhenMissing)
{
    const Path emptyFolder = folder("empty");
    const Path fullFolder = folder("full");
    file("full/x.txt", "x");
    EXPECT_TRUE(fs().isEmpty(emptyFolder));
    EXPECT_FALSE(fs().isEmpty(fullFolder));
    EXPECT_TRUE(fs().isEmpty(file("empty.txt", "")));
    EXPECT_FALSE(fs().isEmpty(file("one.txt", "1")));
    EXPECT_THROW((void)fs().isEmpty(at("missing")), std::filesystem::filesystem_error);
}

TEST_P(FileSystemContractTest, IsWritableOnlyForExistingFilesAndCreatesNothing)
{
    EXPECT_TRUE(fs().isWritable(file("a.txt", "x")));
    EXPECT_FALSE(fs().isWritable(at("missing.txt")));
    EXPECT_FALSE(fs().exists(at("missing.txt")));
    EXPECT_FALSE(fs().isWritable(folder("sub")));
    EXPECT_FALSE(fs().isWritable(at("nofolder/missing.txt")));
}

TEST_P(FileSystemContractTest, CopyFileNeverOverwrites)
{
    const Path source = file("source.bin", QByteArray("\x00\x01\x02", 3));
    const Path target = at("target.bin");
    EXPECT_TRUE(fs().copyFile(source, target));
    EXPECT_EQ(fs().readAll(target), QByteArray("\x00\x01\x02", 3));

    const Path existing = file("existing.bin", "keep");
    EXPECT_THROW((void)fs().copyFile(source, existing), std::filesystem::filesystem_error);
    EXPECT_EQ(fs().readAll(existing), QByteArray("keep"));
    EXPECT_THROW((void)fs().copyFile(at("missing"), at("other")), std::filesystem::filesystem_error);
    EXPECT_THROW((void)fs().copyFile(source, at("nofolder/target.bin")), std::filesystem::filesystem_error);
}

TEST_P(FileSystemContractTest, RemoveTakesFilesAndEmptyFoldersRemoveAllTakesTrees)
{
    EXPECT_FALSE(fs().remove(at("missing")));
    EXPECT_FALSE(fs().removeAll(at("missing")));

    EXPECT_TRUE(fs().remove(file("a.txt", "x")));
    EXPECT_FALSE(fs().exists(at("a.txt")));
    EXPECT_TRUE(fs().remove(folder("empty")));

    const Path tree = folder("tree/deeper");
    file("tree/deeper/f.txt", "f");
    file("tree/g.txt", "g");
    EXPECT_THROW((void)fs().remove(at("tree")), std::filesystem::filesystem_error);
    EXPECT_TRUE(fs().exists(tree));
    EXPECT_TRUE(fs().removeAll(at("tree")));
    EXPECT_FALSE(fs().exists(at("tree")));
    EXPECT_FALSE(fs().exists(at("tree/g.txt")));
}

TEST_P(FileSystemContractTest, CreateDirectoriesMakesParentsAndFailsUnderAFile)
{
    EXPECT_TRUE(fs().createDirectories(at("a/b/c")));
    EXPECT_TRUE(fs().isDirectory(at("a/b")));
    EXPECT_TRUE(fs().isDirectory(at("a/b/c")));
    EXPECT_FALSE(fs().createDirectories(at("a/b/c")));
    file("plain.txt", "x");
    EXPECT_THROW((void)fs().createDirectories(at("plain.txt/sub")), std::filesystem::filesystem_error);
    EXPECT_THROW((void)fs().createDirectories(at("plain.txt")), std::filesystem::filesystem_error);
}

TEST_P(FileSystemContractTest, ListDirectoryGivesSubfoldersOnlyAsFullPaths)
{
    folder("list/one");
    folder("list/two/nested");
    file("list/file.txt", "x");
    const std::vector<std::string> expected = {at("list/one").asString(), at("list/two").asString()};
    EXPECT_EQ(names(fs().listDirectory(at("list"))), expected);

    folder("files");
    file("files/a.txt", "a");
    EXPECT_TRUE(fs().listDirectory(at("files")).empty());
    EXPECT_THROW(fs().listDirectory(at("missing")), std::filesystem::filesystem_error);
}

TEST_P(FileSystemContractTest, WriteAllAndReadAllRoundTripAndTruncate)
{
    QByteArray big(100000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    const Path p = file("data.bin", big);
    EXPECT_EQ(fs().readAll(p), big);

    // An empty array that is written successfully is a success, and truncates.
    EXPECT_TRUE(fs().writeAll(p, QByteArray()));
    EXPECT_TRUE(fs().exists(p));
    EXPECT_TRUE(fs().readAll(p).isEmpty());
    EXPECT_TRUE(fs().writeAll(at("new-empty.bin"), QByteArray()));
    EXPECT_TRUE(fs().isRegularFile(at("new-empty.bin")));

    EXPECT_TRUE(fs().readAll(at("missing.bin")).isEmpty());
    EXPECT_FALSE(fs().writeAll(at("nofolder/x.bin"), "x"));
    EXPECT_FALSE(fs().writeAll(folder("sub"), "x"));
}

TEST_P(FileSystemContractTest, ReadAtMostStopsAtItsCount)
{
    const Path p = file("f.txt", "0123456789");
    EXPECT_EQ(fs().readAtMost(p, 4), QByteArray("0123"));
    EXPECT_EQ(fs().readAtMost(p, 11), QByteArray("0123456789"));
    EXPECT_TRUE(fs().readAtMost(p, 0).isEmpty());
    EXPECT_TRUE(fs().readAtMost(at("missing.txt"), 4).isEmpty());
    EXPECT_TRUE(fs().readAtMost(at(""), 4).isEmpty());
}

TEST_P(FileSystemContractTest, Sha256MatchesKnownDigestsAndIsEmptyForUnreadableFiles)
{
    // FIPS 180-2 example digests.
    EXPECT_EQ(fs().sha256Hex(file("abc.txt", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(fs().sha256Hex(file("empty.txt", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fs().sha256Hex(file("long.txt", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(fs().sha256Hex(at("missing.txt")), "");
    EXPECT_EQ(fs().sha256Hex(folder("sub")), "");
}

TEST_P(FileSystemContractTest, MakeTempDirectoryGivesDistinctNewFolders)
{
    const Path first = fs().makeTempDirectory();
    const Path second = fs().makeTempDirectory();
    EXPECT_FALSE(first == second);
    const std::regex shape("[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}");
    for (const auto& p : {first, second}) {
        SCOPED_TRACE(p.asString());
        EXPECT_TRUE(fs().isDirectory(p));
        EXPECT_TRUE(fs().isEmpty(p));
        EXPECT_TRUE(std::regex_match(p.filename().asString(), shape));
        EXPECT_TRUE(fs().removeAll(p));
    }
}

TEST_P(FileSystemContractTest, CreateExclusiveCreatesOnlyWhereNothingIs)
{
    const Path p = at("lock");
    EXPECT_TRUE(fs().createExclusive(p, "first"));
    EXPECT_EQ(fs().readAll(p), QByteArray("first"));
    EXPECT_FALSE(fs().createExclusive(p, "second"));
    EXPECT_EQ(fs().readAll(p), QByteArray("first"));

    EXPECT_FALSE(fs().createExclusive(folder("sub"), "x"));
    EXPECT_TRUE(fs().isDirectory(at("sub")));
    EXPECT_FALSE(fs().createExclusive(at("nofolder/lock"), "x"));
    EXPECT_FALSE(fs().exists(at("nofolder")));

    EXPECT_TRUE(fs().createExclusive(at("empty"), QByteArray()));
    EXPECT_TRUE(fs().isRegularFile(at("empty")));
    EXPECT_TRUE(fs().isEmpty(at("empty")));
}

TEST_P(FileSystemContractTest, CreateExclusiveLetsExactlyOneOfManyRacersWin)
{
    constexpr int racers = 8;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const Path p = at("race-" + std::to_string(round));
        std::vector<int> won(racers, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < racers; ++i)
            threads.emplace_back([&, i] { won[i] = fs().createExclusive(p, QByteArray::number(i)) ? 1 : 0; });
        for (auto& t : threads)
            t.join();
        ASSERT_EQ(std::count(won.begin(), won.end(), 1), 1);
        const int winner = static_cast<int>(std::find(won.begin(), won.end(), 1) - won.begin());
        EXPECT_EQ(fs().readAll(p), QByteArray::number(winner));
    }
}

TEST_P(FileSystemContractTest, SetPermissionsKeepsContentAndThrowsWhenMissing)
{
    using std::filesystem::perms;
    const perms ownerWrites =
        perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
    const Path f = file("a.txt", "keep");
    EXPECT_NO_THROW(fs().setPermissions(f, ownerWrites));
    EXPECT_NO_THROW(fs().setPermissions(folder("sub"), ownerWrites));
    EXPECT_EQ(fs().readAll(f), QByteArray("keep"));
    EXPECT_TRUE(fs().isWritable(f));
    EXPECT_THROW(fs().setPermissions(at("missing"), ownerWrites), std::filesystem::filesystem_error);
}

TEST_P(FileSystemContractTest, CreateOwnedFoldersMakesTheMissingLevelsAndRefusesAFileOnTheWay)
{
    const Path base = at("public");
    EXPECT_EQ(fs().createOwnedFolders(base, base / "a" / "b"), "");
    EXPECT_TRUE(fs().isDirectory(base / "a" / "b"));
    EXPECT_EQ(fs().createOwnedFolders(base, base / "a" / "b"), "");
    EXPECT_EQ(fs().createOwnedFolders(base, base), "");

    file("public/file", "x");
    const std::string refused = fs().createOwnedFolders(base, base / "file" / "c");
    EXPECT_NE(refused.find("is not a folder"), std::string::npos) << refused;
    EXPECT_TRUE(fs().isRegularFile(base / "file"));

    for (const Path& outside : {at("elsewhere"), base / ".." / "up"}) {
        SCOPED_TRACE(outside.asString());
        EXPECT_NE(fs().createOwnedFolders(base, outside).find("does not lie in"), std::string::npos);
        EXPECT_FALSE(fs().exists(outside));
    }
}

INSTANTIATE_TEST_SUITE_P(AllFileSystems, FileSystemContractTest,
                         ::testing::Values(Kind{"Os", [] { return std::unique_ptr<Subject>(new OsSubject); }},
                                           Kind{"Memory", [] { return std::unique_ptr<Subject>(new MemorySubject); }}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return info.param.name; });
