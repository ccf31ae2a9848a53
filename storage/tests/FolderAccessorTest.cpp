/*
 * Checks FolderAccessor, which reads, writes, lists and removes files below one root folder,
 * against a real temporary directory. The tests act through an accessor and compare its own view
 * (sizeOnDisk, readFile, listFiles) with what std::filesystem finds on disk. The accessor keeps a
 * running byte count, so the count is checked after successes and refusals alike, and at times
 * against a fresh accessor that counts the folder anew. Names that leave the root, links, a
 * failing write and a killed writer are tried beside files whose content shows whether they were
 * touched.
 */
#include <storage/accessors/FolderAccessor.h>

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/PeerProcess.h>
#include <testsupport/TemporaryDir.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zv::storage::FolderAccessor;
namespace fs = std::filesystem;
namespace bfs = boost::filesystem;

// The tests give different writes different lengths and letters, so both the byte count and the
// content tell which write a file came from. The cast is there because QByteArray takes a signed
// size.
QByteArray bytes(std::size_t count, char fill)
{
    return QByteArray(static_cast<qsizetype>(count), fill);
}

// Reads the disk directly instead of through the accessor, so a check of what was written does not
// depend on the accessor's own readFile.
std::string fileText(const fs::path& path)
{
    return zv::test::readFile(path);
}

// GoogleTest builds a new fixture object per test, so tests share no folder. The root is a
// subfolder that the fixture names but does not create: tests can see it missing, see it removed,
// and put files next to it that must stay untouched.
class FolderAccessorTest : public ::testing::Test
{
protected:
    // The same folder as stdRoot(), in the boost type that FolderAccessor takes; stdRoot() serves
    // the std::filesystem checks.
    bfs::path root() const { return bfs::path((m_dir.path() / "archive").string()); }
    fs::path stdRoot() const { return m_dir.path() / "archive"; }
    // Gives back an accessor that is already open. Its lifetime matters: the destructor deletes a
    // root left empty, so a test that looks at an empty root must do so while the pointer lives.
    std::unique_ptr<FolderAccessor> openAccessor(zv::storage::open_mode mode = zv::storage::READ_WRITE)
    {
        auto accessor = std::make_unique<FolderAccessor>(root(), nullptr);
        accessor->open(mode);
        return accessor;
    }
    // The root as the error texts show it: forward slashes, within double quotes.
    std::string quotedRoot() const { return "\"" + root().generic_string() + "\""; }

    zv::test::TemporaryDir m_dir;
};

TEST_F(FolderAccessorTest, AnEmptyPathIsRefusedAndAMissingRootIsEmpty)
{
    // FAIL() records the failure and returns from the test without throwing, so the catch below
    // sees just what the constructor threw.
    try {
        FolderAccessor accessor(bfs::path(), nullptr);
        FAIL() << "an empty path was accepted";
    } catch (const zv::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "FolderAccessor does not expect empty paths");
    }
    // Constructing, counting and listing must work without the folder and must not create it as a
    // side effect.
    FolderAccessor accessor(root(), nullptr);
    EXPECT_EQ(accessor.sizeOnDisk(), 0u);
    EXPECT_TRUE(accessor.listFiles().empty());
    EXPECT_FALSE(fs::exists(stdRoot()));
}

// A closed accessor answers false to isOpenInReadOnly() too, so that answer alone does not mean
// that writing is possible; isOpen() has to be asked as well.
TEST_F(FolderAccessorTest, OpenModesDecideWhatIsReadOnly)
{
    // One accessor is reopened in each mode, so a flag that close() failed to reset would show up
    // in the checks right after it or in the next round.
    FolderAccessor accessor(root(), nullptr);
    EXPECT_FALSE(accessor.isOpen());
    EXPECT_FALSE(accessor.isOpenInReadOnly());
    const std::vector<std::pair<zv::storage::open_mode, bool>> modes{
        {zv::storage::READ_ONLY, true}, {zv::storage::READ_WRITE, false}, {zv::storage::CREATE, false}};
    for (const auto& [mode, readOnly] : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        accessor.open(mode);
        EXPECT_TRUE(accessor.isOpen());
        EXPECT_EQ(accessor.isOpenInReadOnly(), readOnly);
        accessor.close();
        EXPECT_FALSE(accessor.isOpen());
        EXPECT_FALSE(accessor.isOpenInReadOnly());
    }
}

TEST_F(FolderAccessorTest, TheSizeCounterFollowsWritesAndRemovalsAndEmptyFoldersArePruned)
{
    auto accessor = openAccessor();
    // The count in this test runs 10 + 5 = 15, then 15 - 10 + 3 = 8 after the overwrite, then 8 -
    // 3 = 5 after the removal.
    accessor->writeFile(bytes(10, 'b'), "a/b.bin");
    accessor->writeFile(bytes(5, 'c'), "c.bin");
    EXPECT_EQ(accessor->sizeOnDisk(), 15u);
    EXPECT_TRUE(fs::is_directory(stdRoot() / "a"));
    // Overwriting has to take off the old size before adding the new one; adding alone would give
    // 18.
    accessor->writeFile(bytes(3, 'B'), "a/b.bin");
    EXPECT_EQ(accessor->sizeOnDisk(), 8u);
    EXPECT_EQ(fileText(stdRoot() / "a" / "b.bin"), "BBB");
    EXPECT_EQ(accessor->readFile("a/b.bin"), QByteArray("BBB"));

    // The listed paths start with the root, unlike the names given to writeFile. They are sorted
    // first because the test does not rely on the order of the listing.
    std::vector<std::string> listed;
    for (const auto& path : accessor->listFiles())
        listed.push_back(path.generic_string());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed,
              (std::vector<std::string>{(root() / "a/b.bin").generic_string(), (root() / "c.bin").generic_string()}));

    EXPECT_TRUE(accessor->rmFile("a/b.bin"));
    EXPECT_EQ(accessor->sizeOnDisk(), 5u);
    // b.bin was the last file in "a", so the folder goes with it.
    EXPECT_FALSE(fs::exists(stdRoot() / "a"));

    // A new accessor counts what is already there.
    EXPECT_EQ(FolderAccessor(root(), nullptr).sizeOnDisk(), 5u);
}

// The refused batch puts a good name before the bad one. Were names checked one by one while
// writing, folder 0001 would already exist when the second name is refused.
TEST_F(FolderAccessorTest, ABatchChecksEveryNameBeforeWritingAny)
{
    auto accessor = openAccessor();
    std::vector<FolderAccessor::NamedContent> batch;
    batch.emplace_back("0000/index.json", QByteArray("frame"));
    batch.emplace_back("index.json", QByteArray("root"));
    accessor->writeFiles(std::move(batch));
    EXPECT_EQ(accessor->readFile("0000/index.json"), QByteArray("frame"));
    EXPECT_EQ(accessor->readFile("index.json"), QByteArray("root"));

    std::vector<FolderAccessor::NamedContent> refused;
    refused.emplace_back("0001/index.json", QByteArray("never"));
    refused.emplace_back("../outside.json", QByteArray("never"));
    zv::test::LogCapture log;
    const std::string message =
        zv::test::messageOf<zv::InvalidArgument>([&] { accessor->writeFiles(std::move(refused)); });
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test;
    // the rest of the message is left open.
    EXPECT_EQ(message.rfind("Invalid file name ", 0), 0U) << message;
    EXPECT_FALSE(fs::exists(stdRoot() / "0001"));
    EXPECT_FALSE(fs::exists(m_dir.path() / "outside.json"));
}

TEST_F(FolderAccessorTest, ABatchWrittenTogetherReplacesAndCountsEveryFileAndARepeatedNameKeepsItsLast)
{
    auto accessor = openAccessor();
    // This file is replaced by one of 4 bytes in the batch below. A count that kept the old 100
    // bytes would end at 920 instead of 820.
    accessor->writeFile(bytes(100, 'o'), "0003/index.json");
    // Enough files for several threads, one of them replacing a larger file.
    std::vector<FolderAccessor::NamedContent> batch;
    std::uint64_t total = 0;
    for (int i = 0; i < 40; ++i) {
        // Pads the number to four digits: 7 gives "0007/index.json" and 12 gives
        // "0012/index.json".
        const std::string name = (i < 10 ? "000" : "00") + std::to_string(i) + "/index.json";
        // File i holds i + 1 bytes of its own letter, so a mix-up between files shows in length or
        // content. The total is 1 + 2 + ... + 40 = 820.
        batch.emplace_back(name, bytes(static_cast<std::size_t>(i + 1), static_cast<char>('a' + i % 26)));
        total += static_cast<std::uint64_t>(i + 1);
    }
    accessor->writeFiles(std::move(batch));
    EXPECT_EQ(accessor->sizeOnDisk(), total);
    EXPECT_EQ(FolderAccessor(root(), nullptr).sizeOnDisk(), total);
    // Index 3 gives four bytes of 'd'. Index 39 below gives forty bytes of 'n', since 39 % 26 is
    // 13.
    EXPECT_EQ(fileText(stdRoot() / "0003" / "index.json"), "dddd");
    EXPECT_EQ(fileText(stdRoot() / "0039" / "index.json"), std::string(40, 'n'));

    std::vector<FolderAccessor::NamedContent> repeated;
    repeated.emplace_back("0000/index.json", QByteArray("first"));
    repeated.emplace_back("0001/index.json", QByteArray("other"));
    // Spelled differently but the same file as the first entry once "." is dropped. Repeats must
    // therefore be recognised by the resolved path, or two threads could write one file and finish
    // in either order.
    repeated.emplace_back("0000/./index.json", QByteArray("last"));
    accessor->writeFiles(std::move(repeated));
    EXPECT_EQ(fileText(stdRoot() / "0000" / "index.json"), "last");
    EXPECT_EQ(fileText(stdRoot() / "0001" / "index.json"), "other");
}

// Files 1 and 3 fail while 0, 2 and 4 are written. The exception must name 0001, the first failure
// in batch order, whichever thread happened to fail first.
TEST_F(FolderAccessorTest, ABatchThrowsItsFirstFailedFileInOrderAndCountsTheFilesItWrote)
{
    auto accessor = openAccessor();
    // A folder where a file should go: the new file cannot take its place.
    fs::create_directories(stdRoot() / "0001" / "index.json" / "inside");
    // The inner folder keeps "index.json" from being an empty directory, which a plain remove
    // could clear out of the way.
    fs::create_directories(stdRoot() / "0003" / "index.json" / "inside");
    std::vector<FolderAccessor::NamedContent> batch;
    for (int i = 0; i < 5; ++i)
        batch.emplace_back("000" + std::to_string(i) + "/index.json", bytes(3, 'x'));
    zv::test::LogCapture log;
    const std::string message = zv::test::messageOf<zv::RuntimeError>([&] { accessor->writeFiles(std::move(batch)); });
    EXPECT_EQ(message.rfind("Could not write file \"0001/index.json\" in archive " + quotedRoot(), 0), 0U) << message;
    // A failure does not stop the batch: the files after 0001 are still written, and their 3 x 3
    // bytes are what the counter shows.
    for (const char* written : {"0000", "0002", "0004"})
        EXPECT_EQ(fileText(stdRoot() / written / "index.json"), "xxx") << written;
    EXPECT_EQ(accessor->sizeOnDisk(), 9u);
}

// Pruning climbs from the removed file's folder and ends at the first folder that still holds
// something, or at the root.
TEST_F(FolderAccessorTest, RemovalPrunesOnlyTheFoldersItEmpties)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytes(4, 'z'), "x/y/z.bin");
    accessor->rmFile("x/y/z.bin");
    EXPECT_FALSE(fs::exists(stdRoot() / "x"));
    // The root stays although it is empty now; removing it is left to the destructor.
    EXPECT_TRUE(fs::is_directory(stdRoot()));

    accessor->writeFile(bytes(4, 'z'), "x/y/z.bin");
    // Keeps "x" occupied, so the removal below may take away "x/y" but not "x". The count ends at
    // 4 + 2 - 4 = 2.
    accessor->writeFile(bytes(2, 'o'), "x/other.bin");
    accessor->rmFile("x/y/z.bin");
    EXPECT_FALSE(fs::exists(stdRoot() / "x" / "y"));
    EXPECT_TRUE(fs::exists(stdRoot() / "x" / "other.bin"));
    EXPECT_EQ(accessor->sizeOnDisk(), 2u);
}

// The inner blocks end the life of each accessor, so the checks after them see what its destructor
// did.
TEST_F(FolderAccessorTest, TheDestructorRemovesAnEmptyRootOnly)
{
    {
        auto accessor = openAccessor();
        accessor->writeFile(bytes(1, 'c'), "c.bin");
        accessor->rmFile("c.bin");
        EXPECT_TRUE(fs::is_directory(stdRoot())); // left in place until the accessor goes
    }
    EXPECT_FALSE(fs::exists(stdRoot()));
    {
        auto accessor = openAccessor();
        accessor->writeFile(bytes(1, 'c'), "c.bin");
    }
    // Here a file is left, so the destructor must keep the root and its content.
    EXPECT_TRUE(fs::exists(stdRoot() / "c.bin"));
}

TEST_F(FolderAccessorTest, FailuresCarryTheirTextsAndLeaveTheCounter)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytes(7, 'k'), "kept.bin");
    // The texts carry the full path, root included, while the name appears as the caller gave it.
    const std::string missing = (root() / "missing.bin").generic_string();
    try {
        accessor->rmFile("missing.bin");
        FAIL() << "removing a missing file succeeded";
    } catch (const zv::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Can't delete file \"" + missing + "\" because it doesn't exist.");
    }
    // A removal that failed must not have been subtracted.
    EXPECT_EQ(accessor->sizeOnDisk(), 7u);
    try {
        accessor->readFile("missing.bin");
        FAIL() << "reading a missing file succeeded";
    } catch (const zv::InvalidArgument& e) {
        // A missing file raises InvalidArgument on reading but RuntimeError on removal, so callers
        // that tell them apart depend on both types.
        EXPECT_EQ(std::string(e.what()),
                  "Could not open file \"missing.bin\" in archive " + quotedRoot() + ". Path was \"" + missing + "\".");
    }
}

TEST_F(FolderAccessorTest, ReadOnlyRefusesWritesAndRemovals)
{
    // The file has to come from a writable accessor first. That one is destroyed at the end of the
    // statement and leaves the root in place because it is not empty.
    openAccessor()->writeFile(bytes(3, 'o'), "old.bin");
    auto accessor = openAccessor(zv::storage::READ_ONLY);
    const std::string text = "Archive " + quotedRoot() + " was open as read-only.";
    try {
        accessor->writeFile(bytes(1, 'n'), "new.bin");
        FAIL() << "a read-only accessor wrote";
    } catch (const zv::LogicError& e) {
        // Writing and removing share one exception type and one text, and both are refused before
        // the disk is changed.
        EXPECT_EQ(std::string(e.what()), text);
    }
    try {
        accessor->rmFile("old.bin");
        FAIL() << "a read-only accessor removed a file";
    } catch (const zv::LogicError& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
    // Reading still works, and this also shows that the refused removal left the file whole.
    EXPECT_EQ(accessor->readFile("old.bin"), QByteArray("ooo"));
    EXPECT_FALSE(fs::exists(stdRoot() / "new.bin"));
    // The read-only mode passes on to sub-accessors.
    EXPECT_TRUE(accessor->subAccessor("sub")->isOpenInReadOnly());
}

TEST_F(FolderAccessorTest, CreateWipesTheFolder)
{
    openAccessor()->writeFile(bytes(9, 'w'), "deep/wiped.bin");
    FolderAccessor accessor(root(), nullptr);
    // The constructor already counts the existing 9 bytes; the wipe comes with open(), not with
    // construction.
    EXPECT_EQ(accessor.sizeOnDisk(), 9u);
    accessor.open(zv::storage::CREATE);
    EXPECT_EQ(accessor.sizeOnDisk(), 0u);
    // CREATE removes the root folder itself and not just its content. The next writeFile has to
    // bring the folder back.
    EXPECT_FALSE(fs::exists(stdRoot()));
    accessor.writeFile(bytes(2, 'n'), "new.bin");
    EXPECT_EQ(fileText(stdRoot() / "new.bin"), "nn");
    EXPECT_EQ(accessor.sizeOnDisk(), 2u);
}

TEST_F(FolderAccessorTest, SubAccessors)
{
    // An accessor that was not opened cannot hand out a sub-accessor.
    FolderAccessor closed(root(), nullptr);
    EXPECT_THROW(closed.subAccessor("sub"), zv::LogicError);

    auto accessor = openAccessor();
    accessor->writeFile(bytes(2, 'f'), "file.bin");
    accessor->writeFile(bytes(6, 's'), "sub/inner.bin");
    // An existing name that is a regular file is refused, while a name that does not exist, tried
    // below, is accepted.
    EXPECT_THROW(accessor->subAccessor("file.bin"), zv::LogicError);

    // The sub-accessor takes over the parent's open mode, and asking for it does not create the
    // folder.
    auto missing = accessor->subAccessor("none");
    EXPECT_TRUE(missing->isOpen());
    EXPECT_FALSE(missing->isOpenInReadOnly());
    EXPECT_FALSE(fs::exists(stdRoot() / "none"));

    auto sub = accessor->subAccessor("sub");
    // A sub-accessor starts from what its folder holds when it is made: the 6 bytes that the
    // parent wrote there.
    EXPECT_EQ(sub->sizeOnDisk(), 6u);
    sub->writeFile(bytes(4, 'x'), "x.bin");
    EXPECT_EQ(sub->sizeOnDisk(), 10u);
    // The parent still shows its own 2 + 6 bytes; the 4 written through the sub-accessor do not
    // reach its count.
    EXPECT_EQ(accessor->sizeOnDisk(), 8u); // separate counters
    EXPECT_EQ(fileText(stdRoot() / "sub" / "x.bin"), "xxxx");
}

// A static check that needs no accessor. It answers false without throwing for a missing root, for
// a root that is a plain file, and for a folder that happens to be called index.json.
TEST_F(FolderAccessorTest, HasIndexFile)
{
    EXPECT_FALSE(FolderAccessor::hasIndexFile(root()));
    m_dir.writeFile("plain", "x");
    EXPECT_FALSE(FolderAccessor::hasIndexFile(bfs::path((m_dir.path() / "plain").string())));
    fs::create_directories(stdRoot() / "index.json");
    EXPECT_FALSE(FolderAccessor::hasIndexFile(root()));
    // fs::remove also deletes an empty directory, which frees the name for the real file.
    fs::remove(stdRoot() / "index.json");
    m_dir.writeFile("archive/index.json", "{}");
    EXPECT_TRUE(FolderAccessor::hasIndexFile(root()));
}

// Entry names come from an archive's own index: none may reach outside the root.
TEST_F(FolderAccessorTest, NamesThatLeaveTheRootAreRefusedEverywhere)
{
    // A sentinel beside the root: several of the names below would reach it if they were followed.
    const fs::path outside = m_dir.writeFile("outside.bin", "outside");
    auto accessor = openAccessor();
    accessor->writeFile(bytes(3, 'i'), "inside.bin");
    // Pairs of the raw name and its form in the error text. In "a/../../outside.bin" the first
    // ".." cancels "a" and the second leaves the root. The last pair shows the escaping: a line
    // feed becomes \x0a and a quote gets a backslash, so a hostile name cannot break the message
    // into two lines.
    const std::vector<std::pair<std::string, std::string>> names{
        {"", "\"\""},
        {"../outside.bin", "\"../outside.bin\""},
        {"..", "\"..\""},
        {"a/../../outside.bin", "\"a/../../outside.bin\""},
        {"./../outside.bin", "\"./../outside.bin\""},
        {"file://../outside.bin", "\"file://../outside.bin\""},
        {outside.string(), "\"" + outside.generic_string() + "\""},
        {"/", "\"/\""},
        {"//server/share", "\"//server/share\""},
        {"../evil\nline\"", "\"../evil\\x0aline\\\"\""},
    };
    // The four entry points that take a name must refuse it alike. The write would store an 'X',
    // which the sentinel check after the loops would notice.
    const std::vector<std::pair<std::string, std::function<void(const bfs::path&)>>> operations{
        {"readFile", [&](const bfs::path& name) { accessor->readFile(name); }},
        {"writeFile", [&](const bfs::path& name) { accessor->writeFile(bytes(1, 'X'), name); }},
        {"rmFile", [&](const bfs::path& name) { accessor->rmFile(name); }},
        {"subAccessor", [&](const bfs::path& name) { accessor->subAccessor(name); }},
    };
    for (const auto& [name, shown] : names) {
        for (const auto& [operation, call] : operations) {
            SCOPED_TRACE(operation + " of " + shown);
            try {
                call(bfs::path(name));
                ADD_FAILURE() << "accepted";
            } catch (const zv::InvalidArgument& e) {
                EXPECT_EQ(std::string(e.what()), "Invalid file name " + shown + " in archive " + quotedRoot());
            }
        }
    }
    EXPECT_EQ(fileText(outside), "outside");
    EXPECT_EQ(fileText(stdRoot() / "inside.bin"), "iii");
    // Refused writes and removals must leave the counter at the 3 bytes of inside.bin.
    EXPECT_EQ(accessor->sizeOnDisk(), 3u);
    // Only the archive and the sentinel exist in the parent folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir.path()))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

// A name is a path below the root and never a location: "file:" is a folder name like another.
TEST_F(FolderAccessorTest, ANameSpelledAsAFileUrlStaysBelowTheRoot)
{
    const fs::path outside = m_dir.writeFile("outside.bin", "outside");
    auto accessor = openAccessor();
    const std::vector<std::pair<std::string, fs::path>> names{
        {"file://x.bin", stdRoot() / "file:" / "x.bin"},
        {"file://" + outside.string(), stdRoot() / ("file:" + outside.string())},
    };
    for (const auto& [name, stored] : names) {
        SCOPED_TRACE(name);
        accessor->writeFile(bytes(2, 'u'), bfs::path(name));
        EXPECT_EQ(fileText(stored), "uu");
        EXPECT_EQ(accessor->readFile(bfs::path(name)), bytes(2, 'u'));
        EXPECT_TRUE(accessor->rmFile(bfs::path(name)));
        EXPECT_FALSE(fs::exists(stored));
    }
    EXPECT_EQ(fileText(outside), "outside");
    // Both files were written and removed again: 2 - 2 + 2 - 2 = 0.
    EXPECT_EQ(accessor->sizeOnDisk(), 0u);
}

// An unpacked archive is outside input too: a link inside it must not lead a write outside.
TEST_F(FolderAccessorTest, NamesThroughLinksBelowTheRootAreRefused)
{
    // The target sits in its own folder, so it can be reached both by a link to the file and by a
    // link to the folder.
    const fs::path outside = m_dir.writeFile("elsewhere/outside.bin", "outside");
    auto accessor = openAccessor();
    accessor->writeFile(bytes(3, 'i'), "inside.bin");
    fs::create_symlink(outside, stdRoot() / "file-link.bin");
    fs::create_directory_symlink(outside.parent_path(), stdRoot() / "folder-link");
    // A link as the last element, a link on the way to an existing file, and a link on the way to
    // a file that does not exist. For the last one the link has to be noticed before the missing
    // file is.
    const std::vector<std::string> names{"file-link.bin", "folder-link/outside.bin", "folder-link/new.bin"};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string text = "File \"" + name + "\" in archive " + quotedRoot() + " is reached through a link";
        for (const auto& call : std::vector<std::function<void()>>{[&] { accessor->readFile(name); },
                                                                   [&] { accessor->writeFile(bytes(1, 'X'), name); },
                                                                   [&] { accessor->rmFile(name); }}) {
            try {
                call();
                ADD_FAILURE() << "accepted";
            } catch (const zv::InvalidArgument& e) {
                EXPECT_EQ(std::string(e.what()), text);
            }
        }
    }
    // A folder link is refused here too; otherwise the sub-accessor's root would lie outside the
    // archive.
    EXPECT_THROW(accessor->subAccessor("folder-link"), zv::InvalidArgument);
    EXPECT_EQ(fileText(outside), "outside");
    EXPECT_FALSE(fs::exists(outside.parent_path() / "new.bin"));
    // Regular files next to the links stay readable.
    EXPECT_EQ(accessor->readFile("inside.bin"), QByteArray("iii"));
}

// A full disk, shown by a file-size limit that not even root can pass: the old file stays whole
// and the caller hears of the failure.
TEST_F(FolderAccessorTest, AFullDiskKeepsTheOldFileAndReportsTheFailure)
{
    // The file-size limit is the process's own: set in a fresh process, not in a forked copy of
    // this one, which would inherit a lock another thread of the program held at the fork.
    if (!zv::test::inFreshProcess())
        return;
    openAccessor()->writeFile(bytes(1000, 'o'), "index.json");
    // The lambda returns a code instead of asserting, so the limit is lifted again on each of its
    // paths: 0 is the expected result, 10 means the limit could not be set, 11 that the write went
    // through, 12 that the counter moved.
    const int outcome = [this] {
        std::signal(SIGXFSZ, SIG_IGN); // a failing write instead of a killed process
        // Lowers the soft limit to 64 KiB and leaves the hard limit unbounded, so the soft one can
        // be raised again afterwards.
        const rlimit limit{64 * 1024, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        auto accessor = openAccessor();
        try {
            // At 1 MiB this is sixteen times the limit, so writing must fail partway, after some
            // bytes may have reached the disk.
            accessor->writeFile(bytes(1024 * 1024, 'n'), "index.json");
        } catch (const zv::RuntimeError& e) {
            return accessor->sizeOnDisk() == 1000 ? 0 : 12;
        }
        return 11;
    }();
    // Lifted before the checks, so that later output of this process is not cut by the limit as
    // well.
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(fileText(stdRoot() / "index.json"), std::string(1000, 'o'));
}

// A writer killed at any moment leaves the previous or the new file, never a cut one.
TEST_F(FolderAccessorTest, AKilledWriterLeavesAWholeFile)
{
    // The two contents differ in letter and length, so a cut or mixed file equals neither. Several
    // MiB make a write long enough for the kill to land inside it.
    const std::string first(3 * 1024 * 1024, 'a');
    const std::string second(5 * 1024 * 1024, 'b');
    // Gives the first round a whole file to fall back on.
    openAccessor()->writeFile(QByteArray::fromStdString(first), "index.json");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Each whole write is reported with one byte.
        zv::test::PeerProcess writer(
            [&] {
                FolderAccessor accessor(root(), nullptr);
                const QByteArray contents[2] = {QByteArray::fromStdString(second), QByteArray::fromStdString(first)};
                // Runs until killed, alternating the contents so that consecutive writes replace
                // the file with something different.
                for (unsigned long i = 0;; ++i) {
                    accessor.writeFile(contents[i % 2], "index.json");
                    // A direct write to the descriptor has no buffer that would be lost at the
                    // kill. If it fails, the process ends with code 3 instead of looping on.
                    if (write(STDOUT_FILENO, "w", 1) != 1)
                        return 3;
                }
            },
            zv::test::PeerProcess::Errors::Inherited);
        ASSERT_TRUE(writer.started()) << writer.output();
        // Killed right after a few whole writes, so most likely in the middle of the next one.
        ASSERT_TRUE(writer.waitFor("www", std::chrono::seconds(60))) << writer.output();
        writer.kill();
        ASSERT_TRUE(writer.outcome());
        // SIGKILL cannot be caught, so the writer had no chance to finish or tidy up; the file has
        // to be whole without its help.
        EXPECT_EQ(writer.outcome()->signal, SIGKILL);
        const std::string left = fileText(stdRoot() / "index.json");
        // Compares by hand and prints the size, which keeps several MiB of letters out of a
        // failure message.
        EXPECT_TRUE(left == first || left == second) << "a cut file of " << left.size() << " bytes";
    }
}

} // namespace
