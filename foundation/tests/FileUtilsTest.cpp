#include <foundation/FileUtils.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedUmask.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bfs = boost::filesystem;

namespace {

/// a.txt, b.txt and sub/c.txt below a fresh folder.
struct Tree
{
    zv::test::TemporaryDir dir;
    bfs::path root{dir.path().native()};
    Tree()
    {
        dir.writeFile("a.txt", "a");
        dir.writeFile("b.txt", "bb");
        dir.writeFile("sub/c.txt", "ccc");
    }
};

std::vector<std::string> sorted(const std::vector<bfs::path>& paths)
{
    std::vector<std::string> result;
    for (const auto& p : paths)
        result.push_back(p.string());
    std::sort(result.begin(), result.end());
    return result;
}

/// Runs call, expects std::runtime_error with exactly message, logged once at error level.
void expectLoggedError(const std::function<void()>& call, const std::string& message)
{
    const zv::test::LogCapture log;
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
    const auto lines = log.matching("FileUtils:");
    ASSERT_EQ(lines.size(), 1u) << message;
    EXPECT_EQ(lines[0].level, spdlog::level::err);
    EXPECT_NE(lines[0].text.find(message), std::string::npos) << lines[0].text;
}

} // namespace

TEST(FileUtilsTest, OpenAndReadFailuresUseTheirOwnTexts)
{
    const Tree tree;
    const bfs::path missingFolderFile = tree.root / "nofolder" / "x.txt";
    const bfs::path file = tree.root / "a.txt";

    expectLoggedError(
        [&] {
            bfs::ofstream stream;
            zv::openFile(stream, missingFolderFile, std::ios_base::binary);
        },
        "Could not open file: " + missingFolderFile.string());
    expectLoggedError(
        [&] {
            bfs::ofstream stream;
            zv::openFile(stream, tree.root / "out.txt", std::ios_base::trunc);
            zv::openFile(stream, file, std::ios_base::app);
        },
        "File " + file.string() + " is already opened");
    expectLoggedError(
        [&] {
            QFile qfile;
            zv::openFile(qfile, missingFolderFile, QIODevice::WriteOnly);
        },
        "Could not open file: " + missingFolderFile.string());
    expectLoggedError(
        [&] {
            QFile qfile;
            zv::openFile(qfile, QString::fromStdString(file.string()), QIODevice::ReadOnly);
            zv::openFile(qfile, QStringLiteral("other.txt"), QIODevice::ReadOnly);
        },
        "File other.txt is already opened");
    expectLoggedError([&] { zv::readFile(tree.root / "missing.txt"); },
                      "File does not exist: " + (tree.root / "missing.txt").string());
    expectLoggedError([&] { zv::readFile(tree.root / "sub"); },
                      "Cannot read from file: " + (tree.root / "sub").string());
}

TEST(FileUtilsTest, OpenFileLeavesAnOpenFileAsItWas)
{
    const Tree tree;
    QFile file;
    zv::openFile(file, tree.root / "a.txt", QIODevice::ReadOnly);
    EXPECT_THROW(zv::openFile(file, tree.root / "b.txt", QIODevice::ReadOnly), std::runtime_error);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.readAll(), QByteArray("a"));

    bfs::ofstream stream;
    zv::openFile(stream, tree.root / "out.txt", std::ios_base::binary);
    EXPECT_THROW(zv::openFile(stream, tree.root / "other.txt", 0), std::runtime_error);
    stream << "written";
    stream.close();
    EXPECT_EQ(zv::readFile(tree.root / "out.txt"), QByteArray("written"));
    EXPECT_FALSE(bfs::exists(tree.root / "other.txt"));
}

TEST(FileUtilsTest, ReadFileGivesAllBytes)
{
    const Tree tree;
    tree.dir.writeFile("empty.bin", "");
    tree.dir.writeFile("bin.bin", std::string("\0\1\2\3", 4));
    EXPECT_TRUE(zv::readFile(tree.root / "empty.bin").isEmpty());
    EXPECT_EQ(zv::readFile(tree.root / "bin.bin"), QByteArray("\0\1\2\3", 4));
}

TEST(FileUtilsTest, CreateRemoveAndCleanOrCreateFolders)
{
    const Tree tree;
    zv::createDir(tree.root / "x" / "y" / "z");
    EXPECT_TRUE(bfs::is_directory(tree.root / "x" / "y" / "z"));
    EXPECT_NO_THROW(zv::createDir(tree.root / "x"));
    EXPECT_THROW(zv::createDir(tree.root / "a.txt"), bfs::filesystem_error);
    EXPECT_THROW(zv::createDir(tree.root / "a.txt" / "below"), bfs::filesystem_error);

    EXPECT_NO_THROW(zv::removeDir(tree.root / "missing"));
    zv::removeDir(tree.root / "x");
    EXPECT_FALSE(bfs::exists(tree.root / "x"));

    struct Case
    {
        std::string name;
        bfs::path path;
    };
    for (const auto& c : {Case{"missing with parents", tree.root / "new" / "deep"},
                          Case{"with content", tree.root / "sub"}, Case{"a file", tree.root / "b.txt"}}) {
        SCOPED_TRACE(c.name);
        zv::cleanOrCreateDir(c.path);
        EXPECT_TRUE(bfs::is_directory(c.path));
        EXPECT_TRUE(bfs::is_empty(c.path));
    }
}

TEST(FileUtilsTest, CopyDirCopiesTheTreeIntoANewFolderOnly)
{
    const Tree tree;
    tree.dir.writeFile("sub/deeper/d.txt", "dddd");
    bfs::create_directory(tree.root / "sub" / "emptyfolder");
    const bfs::path target = tree.root / ".." / (tree.root.filename().string() + "-copy");
    zv::copyDir(tree.root, target);
    struct Cleanup
    {
        bfs::path p;
        ~Cleanup() { bfs::remove_all(p); }
    } cleanup{target};

    EXPECT_EQ(zv::readFile(target / "a.txt"), QByteArray("a"));
    EXPECT_EQ(zv::readFile(target / "sub" / "c.txt"), QByteArray("ccc"));
    EXPECT_EQ(zv::readFile(target / "sub" / "deeper" / "d.txt"), QByteArray("dddd"));
    EXPECT_TRUE(bfs::is_directory(target / "sub" / "emptyfolder"));

    // An existing target fails at once and receives nothing.
    const bfs::path existing = tree.root / "existing";
    bfs::create_directory(existing);
    EXPECT_THROW(zv::copyDir(tree.root / "sub", existing), bfs::filesystem_error);
    EXPECT_TRUE(bfs::is_empty(existing));
    EXPECT_THROW(zv::copyDir(tree.root / "sub", tree.root / "nofolder" / "target"), bfs::filesystem_error);
}

TEST(FileUtilsTest, ListDirSelectsByRecursionAndKind)
{
    const Tree tree;
    const auto r = [&](const char* rel) { return (tree.root / rel).string(); };
    struct Case
    {
        bool recursive, foldersOnly;
        std::vector<std::string> expected;
    };
    for (const auto& c : {Case{true, false, {r("a.txt"), r("b.txt"), r("sub/c.txt")}}, Case{true, true, {r("sub")}},
                          Case{false, false, {r("a.txt"), r("b.txt")}}, Case{false, true, {r("sub")}}}) {
        SCOPED_TRACE(std::to_string(c.recursive) + std::to_string(c.foldersOnly));
        EXPECT_EQ(sorted(zv::listDir(tree.root, c.recursive, c.foldersOnly)), c.expected);
    }
}

TEST(FileUtilsTest, ListDirOfAMissingFolderLogsAndThrowsTheFileSystemError)
{
    const Tree tree;
    for (const bool recursive : {true, false}) {
        const zv::test::LogCapture log;
        EXPECT_THROW(zv::listDir(tree.root / "missing", recursive, false), bfs::filesystem_error);
        const auto lines = log.matching("Couldn t retrieve the file list: ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        EXPECT_NE(lines[0].text.find("missing"), std::string::npos);
    }
}

TEST(FileUtilsTest, SearchFileInDirFindsTheFirstExactName)
{
    const Tree tree;
    EXPECT_EQ(zv::searchFileInDir(tree.root, "c.txt"), tree.root / "sub" / "c.txt");
    EXPECT_EQ(zv::searchFileInDir(tree.root, "C.TXT"), bfs::path());
    // Folders are not files.
    EXPECT_EQ(zv::searchFileInDir(tree.root, "sub"), bfs::path());

    const zv::test::LogCapture log;
    EXPECT_EQ(zv::searchFileInDir(tree.root / "missing", "c.txt"), bfs::path());
    EXPECT_EQ(zv::searchFileInDir(tree.root / "a.txt", "c.txt"), bfs::path());
    EXPECT_TRUE(log.lines().empty());
}

namespace {

// What an installer makes below the folder every user shares is for its owner alone to change,
// whatever the umask: the run and start checks refuse a level others may write.
TEST(FileUtilsTest, FoldersMadeBelowTheSharedFolderAre0755WhateverTheUmask)
{
    for (const mode_t mask : {mode_t{000}, mode_t{002}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        zv::test::TemporaryDir dir;
        const bfs::path base = (dir / "shared").string();
        bfs::create_directories(base);
        // Left by an earlier install under a looser umask.
        bfs::create_directories(base / "lib" / "old");
        bfs::permissions(base / "lib" / "old", bfs::all_all);
        {
            const zv::test::ScopedUmask umask(mask);
            EXPECT_EQ(zv::createOwnedFolders(base, base / "python" / "3.11.2"), "");
            EXPECT_EQ(zv::createSharedFolders(base, base / "lib" / "old" / "new" / "deeper"), "");
        }
        for (const bfs::path& made : {base / "python", base / "python" / "3.11.2", base / "lib", base / "lib" / "old",
                                      base / "lib" / "old" / "new", base / "lib" / "old" / "new" / "deeper"}) {
            SCOPED_TRACE(made.string());
            EXPECT_EQ(zv::test::modeOf(made.c_str()), 0755);
        }
    }
    zv::test::TemporaryDir dir;
    const bfs::path base = dir.path().string();
    std::ofstream((base / "file").string()) << "x";
    EXPECT_EQ(zv::createSharedFolders(base, base / "file" / "below"),
              "the folder " + (base / "file").string() + " cannot be made: something else is there");
    bfs::create_symlink("/tmp", base / "link");
    EXPECT_EQ(zv::createSharedFolders(base, base / "link" / "below"),
              "the folder " + (base / "link").string() + " cannot be made: something else is there");
    EXPECT_EQ(zv::createSharedFolders(base, dir.path().parent_path().string()),
              dir.path().parent_path().string() + " does not lie in " + base.string());
}

} // namespace
