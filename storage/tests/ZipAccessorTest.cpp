#include <storage/testing/ZipReaders.h>
#include "accessors/zip64/Zip64Archive.h"

#include <storage/accessors/EventNotifier.h>
#include <storage/accessors/ZipAccessor.h>

#include <framestore/serialization/tiffutils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/PeerProcess.h>
#include <testsupport/RecordingDelayProvider.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zv::storage::ZipAccessor;
namespace fs = std::filesystem;
namespace bfs = boost::filesystem;
using Contents = std::map<std::string, std::string>;

QByteArray bytesOf(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

std::string textOf(const QByteArray& bytes)
{
    return bytes.toStdString();
}

/// Every entry an accessor lists, with its content.
Contents contentsOf(ZipAccessor& accessor)
{
    Contents read;
    for (const bfs::path& name : accessor.listFiles())
        read[name.string()] = textOf(accessor.readFile(name));
    return read;
}

/// Errors handed to the notifier are logged where they happen and thrown by the next rethrow.
template <typename E>
void expectReported(const std::function<void()>& action, zv::storage::EventNotifier& notifier,
                    const std::string& message)
{
    zv::test::LogCapture log;
    action();
    EXPECT_TRUE(log.contains(" " + message, spdlog::level::err)) << "not logged: " << message;
    try {
        notifier.rethrowLastException();
        ADD_FAILURE() << "nothing reported; expected \"" << message << "\"";
    } catch (const E& error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
}

class ZipAccessorTest : public ::testing::Test
{
protected:
    fs::path file() const { return m_dir / "acquisition.vol"; }
    bfs::path path() const { return bfs::path(file().string()); }
    std::unique_ptr<ZipAccessor> openAccessor(zv::storage::open_mode mode = zv::storage::CREATE)
    {
        auto accessor = std::make_unique<ZipAccessor>(path(), mode, &m_notifier, &m_delays, &m_openFailures);
        accessor->open(mode);
        return accessor;
    }
    /// What a fresh reader sees: our own, libzip and the end records.
    void expectArchive(const Contents& expected)
    {
        EXPECT_TRUE(zv::test::readersAccept(file()));
        EXPECT_TRUE(zv::test::hasZip64EndRecordsAtTheEnd(file()));
        EXPECT_EQ(zv::test::libzipContents(file()), expected);
        auto reader = openAccessor(zv::storage::READ_ONLY);
        EXPECT_EQ(contentsOf(*reader), expected);
    }

    zv::test::TemporaryDir m_dir;
    zv::storage::EventNotifier m_notifier;
    zv::test::RecordingDelayProvider m_delays;
    zv::storage::zip64::OpenFailures m_openFailures;
};

TEST_F(ZipAccessorTest, EveryWriteAndRemovalLeavesAnArchiveThatEveryReaderAccepts)
{
    auto accessor = openAccessor();
    EXPECT_EQ(accessor->sizeOnDisk(), 0u);
    EXPECT_FALSE(fs::exists(file()));
    Contents expected;
    const std::vector<std::pair<std::string, std::string>> writes = {
        {"index.json", "{\"version\": 1}"},
        {"0000/holograms.raw", std::string(300000, 'h')},
        {"0000/ri.tiff", zv::test::randomBytes(100000, 1)},
        {"0001\\ri.tiff", "backslashes are stored as slashes"},
        {"empty.bin", ""},
        {"index.json", "{\"version\": 2}"},
    };
    for (const auto& [name, content] : writes) {
        SCOPED_TRACE(name);
        accessor->writeFile(bytesOf(content), bfs::path(name));
        std::string stored = name;
        std::replace(stored.begin(), stored.end(), '\\', '/');
        expected[stored] = content;
        expectArchive(expected);
        EXPECT_EQ(accessor->sizeOnDisk(), fs::file_size(file()));
    }
    for (const std::string name : {"0000/ri.tiff", "not-there.json", "empty.bin"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(accessor->rmFile(bfs::path(name)));
        expected.erase(name);
        expectArchive(expected);
    }
    EXPECT_EQ(textOf(accessor->readFile("0001/ri.tiff")), "backslashes are stored as slashes");
    m_notifier.rethrowLastException();
}

TEST_F(ZipAccessorTest, ABatchIsWrittenLikeSingleWritesAndRefusedWholeForABadName)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf("old index"), "index.json");
    std::vector<ZipAccessor::NamedContent> batch;
    batch.emplace_back("0000/index.json", bytesOf("frame 0"));
    batch.emplace_back("INDEX.json", bytesOf("new index"));
    batch.emplace_back("0001/index.json", bytesOf(std::string(70000, 'r')));
    batch.emplace_back("0000/index.json", bytesOf("frame 0 again"));
    accessor->writeFiles(std::move(batch));
    m_notifier.rethrowLastException();
    expectArchive({{"INDEX.json", "new index"},
                   {"0001/index.json", std::string(70000, 'r')},
                   {"0000/index.json", "frame 0 again"}});

    for (const std::string bad : {"../x", "/abs"}) {
        SCOPED_TRACE(bad);
        std::vector<ZipAccessor::NamedContent> refused;
        refused.emplace_back("0002/index.json", bytesOf("never"));
        refused.emplace_back(bfs::path(bad), bytesOf("never"));
        zv::test::LogCapture log;
        const std::string message =
            zv::test::messageOf<zv::InvalidArgument>([&] { accessor->writeFiles(std::move(refused)); });
        EXPECT_EQ(message.rfind("Invalid file name ", 0), 0U) << message;
    }
    accessor->writeFiles({});
    expectArchive({{"INDEX.json", "new index"},
                   {"0001/index.json", std::string(70000, 'r')},
                   {"0000/index.json", "frame 0 again"}});
}

// Entry names come from the archive's own index, and a zip made elsewhere may hold any name: one
// that would leave the root is refused by every operation, even where such an entry is there.
TEST_F(ZipAccessorTest, NamesThatLeaveTheRootAreRefusedEverywhere)
{
    const std::vector<std::string> names{"../x", "./../x", "file://../x", "a/../../x", "/x", "//server/x"};
    std::vector<std::pair<std::string, std::string>> held;
    for (const std::string& name : names)
        held.emplace_back(name, "held");
    zv::test::writePythonZip(file(), held);
    const auto expectRefused = [&](const std::string& name, const std::function<void()>& call) {
        SCOPED_TRACE(name);
        zv::test::LogCapture log;
        EXPECT_EQ(zv::test::messageOf<zv::InvalidArgument>(call),
                  "Invalid file name \"" + name + "\" in archive \"" + path().generic_string() + "\"");
    };
    {
        zv::storage::open_mode mode = zv::storage::READ_ONLY;
        ZipAccessor foreign(path(), mode, &m_notifier);
        foreign.open(mode);
        ASSERT_EQ(foreign.numFiles(), names.size());
        const fs::path target = m_dir / "extracted.bin";
        for (const std::string& name : names) {
            expectRefused(name, [&] { foreign.readFile(bfs::path(name)); });
            expectRefused(name, [&] { foreign.extractFile(bfs::path(name), bfs::path(target.string())); });
        }
        EXPECT_FALSE(fs::exists(target));
    }
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf("iii"), "inside.bin");
    for (const std::string& name : names) {
        expectRefused(name, [&] { accessor->writeFile(bytesOf("never"), bfs::path(name)); });
        expectRefused(name, [&] { accessor->rmFile(bfs::path(name)); });
    }
    m_notifier.rethrowLastException();
    expectArchive({{"inside.bin", "iii"}});
}

TEST_F(ZipAccessorTest, AReplacedEntryMovesToTheEndAndItsOldDataStaysAsDeadSpace)
{
    auto accessor = openAccessor();
    const std::string first = zv::test::randomBytes(50000, 2);
    accessor->writeFile(bytesOf(first), "a.bin");
    accessor->writeFile(bytesOf("b"), "b.bin");
    const auto sizeBefore = fs::file_size(file());
    accessor->writeFile(bytesOf("new a"), "a.bin");
    EXPECT_EQ(accessor->listFiles(), (std::vector<bfs::path>{"b.bin", "a.bin"}));
    EXPECT_EQ(zv::test::pythonNames(file()), (std::vector<std::string>{"b.bin", "a.bin"}));
    EXPECT_GT(fs::file_size(file()), sizeBefore);
    // The old local header is zeroed, its data is still there.
    const std::string bytes = zv::test::readFile(file());
    EXPECT_EQ(bytes.substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(accessor->numFiles(), 2u);
    expectArchive({{"a.bin", "new a"}, {"b.bin", "b"}});
}

// A large directory stays where it is while the room left before it takes the new entries: a
// small write adds its entry and records only. An entry larger than the room moves the directory
// on. Every step leaves an archive that every reader accepts, and closing gives the room back.
TEST_F(ZipAccessorTest, ALargeDirectoryStaysInPlaceWhileItsRoomLastsAndClosingGivesTheRoomBack)
{
    auto accessor = openAccessor();
    Contents expected;
    std::vector<ZipAccessor::NamedContent> seed;
    for (int i = 0; i < 500; ++i) {
        const std::string name = "0000/frame" + std::to_string(i) + ".json";
        expected[name] = "frame " + std::to_string(i);
        seed.emplace_back(name, bytesOf(expected[name]));
    }
    accessor->writeFiles(std::move(seed));
    const auto directoryAt = [&] { return zv::test::directoryOffset(zv::test::readFile(file())); };
    struct Step
    {
        std::string name;
        std::string content;
        bool directoryMoves;
    };
    const std::vector<Step> steps = {
        {"index.json", "{\"version\": 1}", false},
        {"0001/ri.tiff", zv::test::randomBytes(2000, 1), false},
        // A replaced entry at the directory's start, one in its middle and the last one.
        {"0000/frame0.json", "frame 0 again", false},
        {"0000/FRAME250.json", "frame 250 again", false},
        {"index.json", "{\"version\": 2}", false},
        {"0002/ri.tiff", zv::test::randomBytes(400000, 2), true},
        {"0003/ri.tiff", "small again", false},
    };
    std::size_t at = directoryAt();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        accessor->writeFile(bytesOf(step.content), bfs::path(step.name));
        if (step.name == "0000/FRAME250.json")
            expected.erase("0000/frame250.json");
        expected[step.name] = step.content;
        const std::size_t now = directoryAt();
        EXPECT_EQ(now != at, step.directoryMoves);
        at = now;
        expectArchive(expected);
    }
    EXPECT_TRUE(accessor->rmFile("0000/frame499.json"));
    expected.erase("0000/frame499.json");
    EXPECT_EQ(directoryAt(), at);
    expectArchive(expected);
    // Replaced entries moved to the end, in the order of their writes.
    const std::vector<bfs::path> listed = accessor->listFiles();
    ASSERT_GE(listed.size(), 5u);
    EXPECT_EQ(std::vector<bfs::path>(listed.end() - 5, listed.end()),
              (std::vector<bfs::path>{"0000/frame0.json", "0000/FRAME250.json", "index.json", "0002/ri.tiff",
                                      "0003/ri.tiff"}));

    const auto openSize = fs::file_size(file());
    accessor->close();
    EXPECT_LT(fs::file_size(file()), openSize);
    EXPECT_LT(directoryAt(), at);
    expectArchive(expected);
    // Opening and closing again writes nothing.
    const std::string closed = zv::test::readFile(file());
    openAccessor(zv::storage::READ_WRITE)->close();
    EXPECT_EQ(zv::test::readFile(file()), closed);
    m_notifier.rethrowLastException();
}

// A writer keeps its directory in memory from one change to the next; a file changed between its
// end and its reopening (another writer, or a copy put in its place) is read again instead.
TEST_F(ZipAccessorTest, TheDirectoryIsKeptBetweenChangesUnlessTheFileChangedMeanwhile)
{
    using zv::storage::zip64::Zip64Archive;
    const auto names = [](const Zip64Archive& archive) {
        std::vector<std::string> listed;
        for (const auto& entry : archive.entries())
            listed.push_back(entry.name);
        return listed;
    };
    const auto change = [](Zip64Archive& archive, const std::string& name, const std::string& content) {
        ASSERT_TRUE(archive.add(name, bytesOf(content), 0));
        ASSERT_TRUE(archive.finalize());
        ASSERT_TRUE(archive.end());
    };
    Zip64Archive writer;
    ASSERT_TRUE(writer.create(path()));
    change(writer, "a", "first");
    ASSERT_TRUE(writer.reopen());
    EXPECT_FALSE(writer.wasRebuilt());
    change(writer, "b", "second");
    ASSERT_TRUE(writer.reopen());
    writer.remove(0);
    ASSERT_TRUE(writer.finalize());
    ASSERT_TRUE(writer.end());
    expectArchive({{"b", "second"}});

    {
        Zip64Archive other;
        ASSERT_TRUE(other.open(path(), true));
        change(other, "c", "from another writer");
    }
    ASSERT_TRUE(writer.reopen());
    EXPECT_EQ(names(writer), (std::vector<std::string>{"b", "c"}));
    change(writer, "d", "fourth");
    expectArchive({{"b", "second"}, {"c", "from another writer"}, {"d", "fourth"}});

    // A copy renamed into place: another file, the same bytes.
    const fs::path copy = m_dir / "copy.vol";
    fs::copy_file(file(), copy);
    {
        Zip64Archive other;
        ASSERT_TRUE(other.open(bfs::path(copy.string()), true));
        change(other, "e", "in the copy");
    }
    fs::rename(copy, file());
    ASSERT_TRUE(writer.reopen());
    EXPECT_EQ(names(writer), (std::vector<std::string>{"b", "c", "d", "e"}));
    ASSERT_TRUE(writer.end());

    // Nothing to reopen: never opened, or still open.
    Zip64Archive fresh;
    EXPECT_FALSE(fresh.reopen());
    EXPECT_EQ(fresh.lastError(), zv::storage::zip64::INVALID_PARAMETER);
    ASSERT_TRUE(fresh.open(path(), false));
    EXPECT_FALSE(fresh.reopen());
    EXPECT_EQ(fresh.lastError(), zv::storage::zip64::INVALID_PARAMETER);
}

TEST_F(ZipAccessorTest, NamesAreFoundAndReplacedWithoutRegardToLetterCase)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf("lower"), "index.json");
    EXPECT_EQ(textOf(accessor->readFile("INDEX.JSON")), "lower");
    accessor->writeFile(bytesOf("mixed"), "Index.JSON");
    EXPECT_EQ(accessor->listFiles(), (std::vector<bfs::path>{"Index.JSON"}));
    EXPECT_EQ(textOf(accessor->readFile("index.json")), "mixed");
    EXPECT_TRUE(accessor->rmFile("INDEX.json"));
    EXPECT_TRUE(accessor->listFiles().empty());
    expectArchive({});
    accessor->close();

    // An archive made elsewhere may hold a name twice: the first in directory order is found.
    zv::test::writePythonZip(file(), {{"Dup.txt", "first"}, {"other", "x"}, {"dup.TXT", "second"}});
    zv::storage::open_mode mode = zv::storage::READ_ONLY;
    ZipAccessor reader(path(), mode, &m_notifier, &m_delays);
    reader.open(mode);
    EXPECT_EQ(textOf(reader.readFile("DUP.txt")), "first");
    EXPECT_EQ(textOf(reader.readFile("OTHER")), "x");
}

TEST_F(ZipAccessorTest, AnArchiveNotInZip64FormIsOpenedReadOnlyAndCountsItsFolderEntries)
{
    zv::test::writePythonZip(file(), {{"folder/", ""}, {"folder/index.json", "{}"}, {"other.txt", "x"}});
    zv::test::LogCapture log;
    zv::storage::open_mode mode = zv::storage::READ_WRITE;
    ZipAccessor accessor(path(), mode, &m_notifier);
    EXPECT_EQ(mode, zv::storage::READ_ONLY);
    EXPECT_TRUE(log.contains("Changing mode to READ_ONLY because not zip64", spdlog::level::warn));
    accessor.open(mode);
    EXPECT_TRUE(accessor.isOpenInReadOnly());
    EXPECT_EQ(accessor.numFiles(), 3u);
    EXPECT_EQ(accessor.listFiles(), (std::vector<bfs::path>{"folder/index.json", "other.txt"}));
    EXPECT_EQ(textOf(accessor.readFile("FOLDER/INDEX.JSON")), "{}");

    // Refused writes: a read-only archive does not throw on writeFile, it tells the notifier.
    expectReported<zv::LogicError>([&] { accessor.writeFile(bytesOf("no"), "new.txt"); }, m_notifier,
                                   "Cannot write to a read-only archive");
    zv::test::expectLoggedThrow<zv::LogicError>([&] { accessor.rmFile("other.txt"); },
                                                "Archive \"" + path().generic_string() + "\" was open as read-only.");
    EXPECT_EQ(zv::test::pythonNames(file()), (std::vector<std::string>{"folder/", "folder/index.json", "other.txt"}));

    auto zip64 = openAccessor();
    zip64->writeFile(bytesOf("x"), "x");
    zip64.reset();
    mode = zv::storage::READ_WRITE;
    ZipAccessor again(path(), mode, nullptr);
    EXPECT_EQ(mode, zv::storage::READ_WRITE);
}

TEST_F(ZipAccessorTest, MissingAndForeignFilesAreRefusedWithCorruptFile)
{
    zv::storage::open_mode mode = zv::storage::READ_WRITE;
    zv::test::expectLoggedThrow<zv::framedata::CorruptFile>(
        [&] { ZipAccessor accessor(path(), mode, nullptr); },
        "Trying to determine if file " + fs::absolute(file()).string()
            + " is zip64, but the file hasn't been validated properly and can't be initialised");
    for (auto missing : {zv::storage::READ_ONLY, zv::storage::CREATE}) {
        ZipAccessor accessor(path(), missing, nullptr);
        accessor.open(missing);
        EXPECT_TRUE(accessor.listFiles().empty());
        EXPECT_EQ(accessor.sizeOnDisk(), 0u);
    }
    ZipAccessor created(path(), mode = zv::storage::CREATE, nullptr);
    created.open(mode);
    EXPECT_FALSE(created.rmFile("x")) << "nothing to remove from before the file exists";
    const std::vector<std::pair<std::string, std::string>> foreign = {
        {"", "not a ZIP archive"},
        {"plain text, long enough to hold an end record somewhere", "not a ZIP archive"},
        {std::string("PK\x05\x06\x01\x00\x01\x00", 8) + std::string(14, '\0'), "unsupported multidisk archive"},
    };
    for (const auto& [content, text] : foreign) {
        SCOPED_TRACE(text);
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << content;
        zv::storage::open_mode readOnly = zv::storage::READ_ONLY;
        ZipAccessor accessor(path(), readOnly, nullptr);
        zv::test::expectLoggedThrow<zv::framedata::CorruptFile>(
            [&] { accessor.open(readOnly); }, "Trying to open " + file().string() + ", but error occured: " + text);
        EXPECT_FALSE(accessor.isOpen());
    }
    fs::remove(file());
    fs::create_directory(file());
    ZipAccessor folder(path(), mode = zv::storage::READ_ONLY, nullptr);
    zv::test::expectLoggedThrow<zv::LogicError>(
        [&] { folder.open(zv::storage::READ_ONLY); },
        "Asking to create a ZipAccessor out of a file that isn't a regular file");
    EXPECT_FALSE(ZipAccessor::hasIndexFile(path()));
}

TEST_F(ZipAccessorTest, OpeningTwiceIsRefusedAndCreateStartsAfresh)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf("old"), "index.json");
    zv::test::expectLoggedThrow<zv::LogicError>(
        [&] { accessor->open(zv::storage::READ_WRITE); },
        "Can't reopen an accessor that's already open. You have to close it first.");
    accessor->close();
    EXPECT_TRUE(ZipAccessor::hasIndexFile(path()));
    accessor->open(zv::storage::CREATE);
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(accessor->sizeOnDisk(), 0u);
    EXPECT_EQ(accessor->numFiles(), 0u);
    accessor->writeFile(bytesOf("new"), "other.json");
    accessor->close();
    EXPECT_FALSE(ZipAccessor::hasIndexFile(path()));
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { accessor->numFiles(); }, "Zip file not opened");
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { accessor->readFile("other.json"); }, "Zip file not opened");
    expectArchive({{"other.json", "new"}});
}

TEST_F(ZipAccessorTest, ReadingMissingOrOversizedEntriesFailsClearly)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf(std::string(1000, 'x')), "big.bin");
    accessor->close();
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] {
            accessor->open(zv::storage::READ_ONLY);
            accessor->readFile("missing.bin");
        },
        "Failed to read missing.bin: file not found");
    accessor->close();
    // The directory claims 2.25 GiB: refused before anything is allocated, never a cut read.
    std::string bytes = zv::test::readFile(file());
    const std::size_t record = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(record, std::string::npos);
    bytes[record + 27] = '\x90';
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    accessor->open(zv::storage::READ_ONLY);
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { accessor->readFile("big.bin"); },
        "Failed to read big.bin: the entry holds 2415920104 bytes; entries of 2 GiB or more are not supported");
}

TEST_F(ZipAccessorTest, DamagedEntriesAndDirectoriesAreReportedWithTheirErrorTexts)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf(std::string(1000, 'a')), "a.txt");
    accessor->close();
    std::string bytes = zv::test::readFile(file());
    const std::size_t record = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(record, std::string::npos);
    bytes[record + 16] = static_cast<char>(bytes[record + 16] ^ 0x55);
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    accessor->open(zv::storage::READ_ONLY);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { accessor->readFile("a.txt"); },
                                                  "Failed to read a.txt: CRC-32 check failed");
    accessor->close();
    // Neither a directory nor a local header to rebuild one from.
    bytes.replace(0, 4, "JUNK");
    bytes.replace(record, 4, "JUNK");
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    zv::test::expectLoggedThrow<zv::framedata::CorruptFile>(
        [&] { accessor->open(zv::storage::READ_ONLY); },
        "Trying to open " + file().string() + ", but error occured: invalid header or archive is corrupted");
}

TEST_F(ZipAccessorTest, ExtractFileWritesTheEntryWithItsTimeAndReplacesALink)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf("content"), "dir/file.txt");
    const fs::path outside = m_dir.writeFile("outside.txt", "outside");
    const fs::path target = m_dir / "extracted.txt";
    fs::create_symlink(outside, target);
    accessor->extractFile("DIR/FILE.TXT", bfs::path(target.string()));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(zv::test::readFile(target), "content");
    EXPECT_EQ(zv::test::readFile(outside), "outside");
    const auto age = std::chrono::file_clock::now() - fs::last_write_time(target);
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(10));
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { accessor->extractFile("nothing.txt", bfs::path(target.string())); },
        "Failed to extract \"nothing.txt\": not found in archive");
}

/// Bytes that differ from one offset to the next, so that a part written twice, lost or out of
/// place shows.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    return bytes;
}

TEST_F(ZipAccessorTest, AnExtractionWithALimitStreamsTheEntryAndRefusesWhatExceedsIt)
{
    // Larger than the parts it is streamed in, with a remainder.
    const std::string content = patterned((std::size_t{3} << 20) + 12345);
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf(content), "lib/big.bin");
    accessor->writeFile(bytesOf(std::string(3 << 20, 'a')), "forged.bin");
    accessor->close();
    const fs::path target = m_dir / "extracted.bin";

    accessor->open(zv::storage::READ_ONLY);
    EXPECT_EQ(accessor->extractFile("lib/big.bin", bfs::path(target.string()), content.size()), content.size());
    EXPECT_EQ(zv::test::readFile(target), content);
    EXPECT_EQ(accessor->readFile("lib/big.bin", content.size()), bytesOf(content));

    // Refused on what it declares: nothing is read, the file at the target stays as it was.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << "before";
    const std::string over = " the entry declares " + std::to_string(content.size()) + " bytes, more than the "
                             + std::to_string(content.size() - 1) + " allowed";
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { accessor->extractFile("lib/big.bin", bfs::path(target.string()), content.size() - 1); },
        "Failed to extract lib/big.bin:" + over);
    EXPECT_EQ(zv::test::readFile(target), "before");
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { accessor->readFile("lib/big.bin", content.size() - 1); },
                                                  "Failed to read lib/big.bin:" + over);
    accessor->close();

    // An entry whose data run past the size it declares (1.5 MiB of its 3 in its directory record)
    // ends the read as soon as they do, after a first part was written: the file goes again.
    std::string bytes = zv::test::readFile(file());
    std::size_t record = bytes.find(std::string("PK\x01\x02", 4));
    record = bytes.find(std::string("PK\x01\x02", 4), record + 4);
    ASSERT_NE(record, std::string::npos);
    ASSERT_EQ(bytes.substr(record + 46, 10), "forged.bin");
    const char declared[4] = {0, 0, 0x18, 0};
    bytes.replace(record + 24, 4, declared, 4);
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    accessor->open(zv::storage::READ_ONLY);
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { accessor->extractFile("forged.bin", bfs::path(target.string()), content.size()); },
        "Failed to extract forged.bin: unexpected decompressed size");
    EXPECT_FALSE(fs::exists(target));
}

// The reopen after a write fails while another holder keeps the file: the holders are named,
// the waits go through the delay provider, and the accessor gives up after ten attempts. The
// failures are this accessor's own: another archive written meanwhile takes none of them.
TEST_F(ZipAccessorTest, TheReopenLoopNamesTheHoldersAndStopsAfterTenAttempts)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf("first"), "first.txt");
    std::ifstream holder(file());
    zv::test::LogCapture log;
    m_openFailures.failNext(10);
    {
        zv::storage::open_mode mode = zv::storage::CREATE;
        ZipAccessor other(bfs::path((m_dir / "other.vol").string()), mode, &m_notifier, &m_delays);
        other.open(mode);
        other.writeFile(bytesOf("elsewhere"), "other.txt");
        m_notifier.rethrowLastException();
        other.close();
        EXPECT_EQ(zv::test::libzipContents(m_dir / "other.vol"), (Contents{{"other.txt", "elsewhere"}}));
    }
    expectReported<zv::RuntimeError>([&] { accessor->writeFile(bytesOf("second"), "second.txt"); }, m_notifier,
                                     "failed to close and reopen archive " + fs::absolute(file()).string()
                                         + "@second.txt: file open failed");
    EXPECT_FALSE(m_openFailures.take());
    EXPECT_EQ(m_delays.delays().size(), 9u);
    EXPECT_EQ(m_delays.total(), std::chrono::milliseconds(4500));
    EXPECT_EQ(log.matching("is locking the file.").size(), 10u);
    EXPECT_EQ(log.matching("failed to reopen archive for write: file open failed").size(), 10u);
    // The file holds the last finished state; reads fail until a later write reopens it.
    EXPECT_EQ(zv::test::libzipContents(file()), (Contents{{"first.txt", "first"}, {"second.txt", "second"}}));
    EXPECT_THROW(accessor->readFile("first.txt"), zv::RuntimeError);
    accessor->writeFile(bytesOf("lost"), "third.txt");
    EXPECT_THROW(m_notifier.rethrowLastException(), zv::RuntimeError);
    accessor->writeFile(bytesOf("fourth"), "fourth.txt");
    m_notifier.rethrowLastException();
    expectArchive({{"first.txt", "first"}, {"second.txt", "second"}, {"fourth.txt", "fourth"}});
}

// A full disk, shown by a file-size limit that not even root can pass (SIGXFSZ ignored): whether the entry's data or
// only the directory after it does not fit, the whole change is taken back, the failure reaches the notifier with the
// system's reason, and the file is the archive of before, byte for byte, for this reader and every other.
struct FullDiskCase
{
    const char* name;
    bool dataFits;
    const char* entry;
};

void PrintTo(const FullDiskCase& test, std::ostream* out)
{
    *out << test.name;
}

class ZipAccessorFullDisk : public ZipAccessorTest, public ::testing::WithParamInterface<FullDiskCase>
{
};

TEST_P(ZipAccessorFullDisk, AFailedWriteLeavesTheArchiveOfBefore)
{
    // The file-size limit is the process's own: set in a fresh process, not in a forked copy of
    // this one, which would inherit a lock another thread of the program held at the fork.
    if (!zv::test::inFreshProcess())
        return;
    const FullDiskCase& test = GetParam();
    {
        auto accessor = openAccessor();
        accessor->writeFile(bytesOf("old index"), "index.json");
        accessor->writeFile(bytesOf("frame"), "0000/ri.tiff");
    }
    const std::string before = zv::test::readFile(file());
    const QByteArray content = bytesOf(zv::test::randomBytes(1 << 16, 3));
    // The size the write gives the archive, learnt on a copy: one byte less and only the end
    // records are cut; a kilobyte less and the entry's data is.
    const fs::path copy = m_dir / "copy.vol";
    fs::copy_file(file(), copy);
    {
        zv::storage::open_mode mode = zv::storage::READ_WRITE;
        ZipAccessor probe(bfs::path(copy.string()), mode, nullptr);
        probe.open(mode);
        probe.writeFile(content, test.entry);
    }
    const auto full = static_cast<rlim_t>(fs::file_size(copy));
    const rlim_t cap = test.dataFits ? full - 1 : full - 1024;
    const int outcome = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{cap, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        auto accessor = openAccessor(zv::storage::READ_WRITE);
        accessor->writeFile(content, test.entry);
        try {
            m_notifier.rethrowLastException();
        } catch (const zv::RuntimeError& e) {
            const std::string expected = "failed to write " + std::string(test.entry) + " to archive " + file().string()
                                         + ": file write failed (File too large)";
            if (e.what() != expected) {
                std::fprintf(stderr, "reported: %s\n", e.what());
                return 12;
            }
            const bool asBefore =
                textOf(accessor->readFile("index.json")) == "old index" && accessor->listFiles().size() == 2;
            return asBefore ? 0 : 13;
        }
        return 11;
    }();
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(zv::test::readFile(file()) == before);
    expectArchive({{"index.json", "old index"}, {"0000/ri.tiff", "frame"}});
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipAccessorFullDisk,
                         ::testing::Values(FullDiskCase{"DataCut", false, "index.json"},
                                           FullDiskCase{"DirectoryCut", true, "index.json"},
                                           FullDiskCase{"NewNameDirectoryCut", true, "0001/ri.tiff"}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

// Lines are logged once the accessor's mutex is released: a log handler may call the accessor
// (with logging under the mutex it would wait for itself for ever; the child's time-out ends it).
TEST_F(ZipAccessorTest, ALogHandlerMayCallTheAccessorItHears)
{
    {
        auto writer = openAccessor();
        writer->writeFile(bytesOf("x"), "x.txt");
        writer->writeFile(bytesOf("y"), "y.txt");
    }
    // Without its end records the directory is rebuilt on opening, with a warning.
    fs::resize_file(file(), fs::file_size(file()) - 10);
    const zv::test::ChildOutcome outcome = zv::test::runInChildProcess(
        [&] {
            zv::storage::open_mode mode = zv::storage::READ_WRITE;
            ZipAccessor accessor(path(), mode, &m_notifier, &m_delays);
            std::uint64_t counted = 0;
            int heard = 0;
            const int handle = zv::logger::registerLoggingHandle(
                zv::logger::LevelCallback([&](const std::string& text, spdlog::level::level_enum) {
                    if (text.find("rebuilt it from the local headers") != std::string::npos
                        || text.find("Failed to read missing.txt") != std::string::npos) {
                        ++heard;
                        counted = accessor.numFiles();
                    }
                }));
            accessor.open(mode);
            try {
                accessor.readFile("missing.txt");
            } catch (const zv::RuntimeError&) {
            }
            zv::logger::unregisterLoggingHandle(handle);
            return heard == 2 && counted == 2 ? 0 : 1;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

/// The content of the i-th entry of the endless writer of a round (64 KiB by default).
using EndlessContent = std::function<std::string(unsigned i)>;

std::string defaultEndlessContent(unsigned i)
{
    return zv::test::randomBytes(64 * 1024, i);
}

/// A writer in a child process that writes entries prefix + "<i>" (64 KiB each unless content
/// says otherwise) for ever, reporting each finished write with one "w" on its output.
std::unique_ptr<zv::test::PeerProcess> startEndlessWriter(const bfs::path& path, const std::string& prefix = "e",
                                                          const EndlessContent& content = defaultEndlessContent)
{
    return std::make_unique<zv::test::PeerProcess>(
        [=] {
            zv::storage::open_mode mode = zv::storage::READ_WRITE;
            ZipAccessor accessor(path, mode, nullptr);
            accessor.open(mode);
            for (unsigned i = 0;; ++i) {
                accessor.writeFile(bytesOf(content(i)), prefix + std::to_string(i));
                if (write(STDOUT_FILENO, "w", 1) != 1)
                    return 3;
            }
        },
        zv::test::PeerProcess::Errors::Inherited);
}

/// Waits until the writer has reported count whole writes, then kills it; the writes it reported
/// by then (count or more), or -1 when it did not get there or did not end by the kill.
int killAfterWrites(zv::test::PeerProcess& writer, unsigned count)
{
    const bool wrote = writer.waitFor(std::string(count, 'w'), std::chrono::seconds(60));
    writer.kill();
    if (!wrote || !writer.outcome() || writer.outcome()->signal != SIGKILL)
        return -1;
    return static_cast<int>(std::count(writer.output().begin(), writer.output().end(), 'w'));
}

TEST_F(ZipAccessorTest, AWriterKilledBetweenWritesLosesNothingWrittenBefore)
{
    openAccessor()->writeFile(bytesOf("seed"), "seed");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto endless = startEndlessWriter(path());
        ASSERT_TRUE(endless->started()) << endless->output();
        // Killed right after some whole writes, most likely in the middle of the next one.
        const int written = killAfterWrites(*endless, 4u + static_cast<unsigned>(round) * 3);
        ASSERT_GE(written, 0) << endless->output();
        const auto finished = static_cast<unsigned>(written);
        auto reader = openAccessor(zv::storage::READ_ONLY);
        for (unsigned i = 0; i < finished; ++i)
            EXPECT_EQ(textOf(reader->readFile("e" + std::to_string(i))), zv::test::randomBytes(64 * 1024, i)) << i;
        EXPECT_EQ(textOf(reader->readFile("seed")), "seed");
        reader.reset();
        // A file that needed repair gets its repaired directory with the first write.
        const std::string killed = zv::test::readFile(file());
        auto writer = openAccessor(zv::storage::READ_WRITE);
        EXPECT_EQ(zv::test::readFile(file()), killed);
        writer->writeFile(bytesOf("after"), "after" + std::to_string(round));
        writer.reset();
        EXPECT_TRUE(zv::test::readersAccept(file()));
        EXPECT_TRUE(zv::test::hasZip64EndRecordsAtTheEnd(file()));
    }
}

// A writer whose directory is large keeps room before it: small writes land in the room, and
// the writer killed at any moment, then started again on the file it left, over and over, loses
// nothing it had written.
TEST_F(ZipAccessorTest, AWriterKilledAgainAndAgainInALargeArchiveLosesNothingWrittenBefore)
{
    {
        auto accessor = openAccessor();
        std::vector<ZipAccessor::NamedContent> seed;
        for (int i = 0; i < 600; ++i)
            seed.emplace_back("0000/seed" + std::to_string(i) + ".json", bytesOf("seed " + std::to_string(i)));
        accessor->writeFiles(std::move(seed));
    }
    // Mostly small entries, which the room takes; now and then one larger than the room is.
    const auto content = [](unsigned round) {
        return [round](unsigned i) { return zv::test::randomBytes(i % 9 == 8 ? 200 * 1024 : 300, round * 1000 + i); };
    };
    std::vector<unsigned> finished(4, 0);
    for (unsigned round = 0; round < finished.size(); ++round) {
        SCOPED_TRACE(round);
        const std::string prefix = "r" + std::to_string(round) + "e";
        const auto endless = startEndlessWriter(path(), prefix, content(round));
        ASSERT_TRUE(endless->started()) << endless->output();
        const int written = killAfterWrites(*endless, 10u + round * 7);
        ASSERT_GE(written, 0) << endless->output();
        finished[round] = static_cast<unsigned>(written);
        auto reader = openAccessor(zv::storage::READ_ONLY);
        for (unsigned r = 0; r <= round; ++r) {
            for (unsigned i = 0; i < finished[r]; ++i) {
                const std::string name = "r" + std::to_string(r) + "e" + std::to_string(i);
                EXPECT_EQ(textOf(reader->readFile(name)), content(r)(i)) << name;
            }
        }
        EXPECT_EQ(textOf(reader->readFile("0000/seed599.json")), "seed 599");
    }
    auto writer = openAccessor(zv::storage::READ_WRITE);
    writer->writeFile(bytesOf("after"), "after");
    writer.reset();
    EXPECT_TRUE(zv::test::readersAccept(file()));
    EXPECT_TRUE(zv::test::hasZip64EndRecordsAtTheEnd(file()));
}

// A writer killed after it put an entry into the room but before its records: the next writer
// covers that entry again, so that once its own end records are cut the rebuild walks over the
// room to every entry written since and the archive stays writable.
TEST_F(ZipAccessorTest, AnEntryAKilledWriterLeftInTheRoomIsCoveredByTheNextWriter)
{
    using zv::storage::zip64::Zip64Archive;
    Contents expected;
    {
        Zip64Archive writer;
        ASSERT_TRUE(writer.create(path()));
        for (int i = 0; i < 600; ++i) {
            const std::string name = "0000/frame" + std::to_string(i) + ".json";
            expected[name] = "frame " + std::to_string(i);
            ASSERT_TRUE(writer.add(name, bytesOf(expected[name]), 0));
        }
        ASSERT_TRUE(writer.finalize());
        ASSERT_TRUE(writer.end());
    }
    const std::size_t directory = zv::test::directoryOffset(zv::test::readFile(file()));
    {
        // Its data in the room, its records never written: closed without a word.
        Zip64Archive killed;
        ASSERT_TRUE(killed.open(path(), true));
        ASSERT_TRUE(killed.add("orphan", bytesOf(zv::test::randomBytes(3000, 7)), 0));
    }
    EXPECT_EQ(zv::test::directoryOffset(zv::test::readFile(file())), directory);
    EXPECT_EQ(zv::test::libzipContents(file()), expected);
    {
        Zip64Archive next;
        ASSERT_TRUE(next.open(path(), true));
        ASSERT_TRUE(next.add("next", bytesOf("written after"), 0));
        ASSERT_TRUE(next.finalize());
        ASSERT_TRUE(next.end());
    }
    expected["next"] = "written after";
    expectArchive(expected);
    // The next writer killed while it wrote its end records.
    fs::resize_file(file(), fs::file_size(file()) - 10);
    zv::test::LogCapture log;
    zv::storage::open_mode mode = zv::storage::READ_WRITE;
    {
        ZipAccessor accessor(path(), mode, &m_notifier, &m_delays);
        EXPECT_EQ(mode, zv::storage::READ_WRITE);
        accessor.open(mode);
        EXPECT_EQ(contentsOf(accessor), expected);
        accessor.writeFile(bytesOf("after"), "after");
    }
    EXPECT_TRUE(log.contains("rebuilt it from the local headers", spdlog::level::warn));
    expected["after"] = "after";
    expectArchive(expected);
    m_notifier.rethrowLastException();
}

TEST_F(ZipAccessorTest, AWriterKilledDuringALargeWriteKeepsEveryEarlierEntry)
{
    // The writer is a forked child that compresses the large entry on threads of its own: forked
    // from a fresh process, which has no thread but its own. Forked from this one, it would start
    // threads in a copy of a program whose other threads are gone, which the thread sanitizer's
    // runtime does not support (it ended the child, "dup thread with used id", before it wrote).
    if (!zv::test::inFreshProcess())
        return;
    const std::string oldBig = "the old content of big.bin";
    {
        auto accessor = openAccessor();
        for (int i = 0; i < 5; ++i)
            accessor->writeFile(bytesOf(zv::test::randomBytes(10000, static_cast<unsigned>(i))),
                                "small" + std::to_string(i));
        accessor->writeFile(bytesOf(oldBig), "big.bin");
        accessor->writeFile(bytesOf("last"), "last.txt");
    }
    const auto sizeBefore = fs::file_size(file());
    const std::string newBig = zv::test::randomBytes(96u << 20, 99);
    zv::test::PeerProcess writer(
        [&] {
            zv::storage::open_mode mode = zv::storage::READ_WRITE;
            ZipAccessor accessor(path(), mode, nullptr);
            accessor.open(mode);
            accessor.writeFile(bytesOf(newBig), "big.bin");
            return 0;
        },
        zv::test::PeerProcess::Errors::Inherited);
    ASSERT_TRUE(writer.started()) << writer.output();
    // Killed as soon as the new data starts to land in the file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool grew = false;
    // A writer that ended without growing the file fails the case at once, with how it ended
    // (whether it ended is read before the file: all it wrote is in the file by then).
    bool ended = false;
    while (!grew && !ended && std::chrono::steady_clock::now() < deadline) {
        ended = writer.finished();
        struct stat status
        {
        };
        grew =
            stat(file().c_str(), &status) == 0 && static_cast<std::uintmax_t>(status.st_size) > sizeBefore + (1u << 20);
        if (!grew)
            sched_yield();
    }
    ASSERT_TRUE(grew) << (ended ? "the writer ended with exit code " + std::to_string(writer.outcome()->exitCode)
                                      + ", signal " + std::to_string(writer.outcome()->signal)
                                : std::string("the writer still runs"));
    writer.kill();
    ASSERT_TRUE(writer.outcome());

    zv::test::LogCapture log;
    auto accessor = openAccessor(zv::storage::READ_WRITE);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(textOf(accessor->readFile("small" + std::to_string(i))),
                  zv::test::randomBytes(10000, static_cast<unsigned>(i)));
    }
    EXPECT_EQ(textOf(accessor->readFile("last.txt")), "last");
    const std::string big = textOf(accessor->readFile("big.bin"));
    EXPECT_TRUE(big == oldBig || big == newBig) << "big.bin holds " << big.size() << " bytes";
    if (writer.outcome()->signal != 0) {
        EXPECT_TRUE(log.contains("rebuilt it from the local headers", spdlog::level::warn));
    }
    accessor->writeFile(bytesOf("after"), "after.txt");
    accessor.reset();
    EXPECT_TRUE(zv::test::readersAccept(file()));
    EXPECT_TRUE(zv::test::hasZip64EndRecordsAtTheEnd(file()));
}

TEST_F(ZipAccessorTest, ARebuildThatFindsEveryEntryOpensForWritingAndWritesNothingBeforeTheFirstChange)
{
    Contents expected;
    {
        auto accessor = openAccessor();
        for (unsigned i = 0; i < 5; ++i) {
            const std::string name = "e" + std::to_string(i);
            expected[name] = zv::test::randomBytes(3000, i);
            accessor->writeFile(bytesOf(expected[name]), name);
        }
    }
    const std::string whole = zv::test::readFile(file());
    const std::size_t directory = zv::test::directoryOffset(whole);
    // One more entry, written where the directory was: its header of 30 bytes, its name and the
    // zip64 field of 20 bytes come first, then its data of about 200 bytes.
    openAccessor(zv::storage::READ_WRITE)->writeFile(bytesOf(zv::test::randomBytes(200, 9)), "late");
    const std::string longer = zv::test::readFile(file());
    const std::size_t lateData = directory + 30 + 4 + 20;
    ASSERT_GT(whole.size(), lateData + 220);
    const std::vector<std::pair<std::string, std::string>> killedWriters = {
        // Killed while writing the directory: no end records.
        {"end records cut off", whole.substr(0, directory + 60)},
        // Killed during an add larger than the directory it wrote over.
        {"last entry cut by the end of the file", longer.substr(0, lateData + 100)},
        // Killed during an add smaller than that directory: the old directory's rest follows.
        {"unfinished entry over the old directory", longer.substr(0, lateData + 100) + whole.substr(lateData + 100)},
    };
    for (const auto& [shape, bytes] : killedWriters) {
        SCOPED_TRACE(shape);
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
        {
            zv::test::LogCapture log;
            zv::storage::open_mode mode = zv::storage::READ_WRITE;
            ZipAccessor accessor(path(), mode, &m_notifier, &m_delays);
            EXPECT_EQ(mode, zv::storage::READ_WRITE);
            accessor.open(mode);
            EXPECT_EQ(contentsOf(accessor), expected);
            EXPECT_TRUE(log.contains("rebuilt it from the local headers of 5 entries", spdlog::level::warn));
        }
        EXPECT_TRUE(zv::test::readFile(file()) == bytes) << "opening and closing changed the file";
        auto writer = openAccessor(zv::storage::READ_WRITE);
        writer->writeFile(bytesOf("after"), "after");
        writer.reset();
        Contents withAfter = expected;
        withAfter["after"] = "after";
        expectArchive(withAfter);
        m_notifier.rethrowLastException();
    }
}

// Bytes after the end record (a file padded by a copy, something appended) belong to nobody the
// archive knows: an opening for writing that writes nothing keeps them; the first write cuts them.
TEST_F(ZipAccessorTest, BytesAfterTheEndRecordStayUntilTheFirstWrite)
{
    const Contents expected{{"a", "first"}, {"b", zv::test::randomBytes(2000, 1)}};
    {
        auto accessor = openAccessor();
        for (const auto& [name, content] : expected)
            accessor->writeFile(bytesOf(content), name);
    }
    const std::string whole = zv::test::readFile(file());
    const std::vector<std::pair<std::string, std::string>> tails = {
        {"zero padding", std::string(13, '\0')},
        {"text appended", "appended after the archive"},
        {"a block of random bytes", zv::test::randomBytes(4096, 2)},
    };
    for (const auto& [shape, tail] : tails) {
        SCOPED_TRACE(shape);
        const std::string bytes = whole + tail;
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
        {
            zv::storage::open_mode mode = zv::storage::READ_WRITE;
            ZipAccessor accessor(path(), mode, &m_notifier, &m_delays);
            ASSERT_EQ(mode, zv::storage::READ_WRITE);
            accessor.open(mode);
            EXPECT_EQ(contentsOf(accessor), expected);
        }
        EXPECT_TRUE(zv::test::readFile(file()) == bytes) << "opening and closing changed the file";
        auto writer = openAccessor(zv::storage::READ_WRITE);
        writer->writeFile(bytesOf("after"), "after");
        writer.reset();
        Contents withAfter = expected;
        withAfter["after"] = "after";
        expectArchive(withAfter);
        m_notifier.rethrowLastException();
    }
}

TEST_F(ZipAccessorTest, ADamagedOrStreamedArchiveIsNeverOpenedForWritingAndStaysByteForByte)
{
    Contents expected;
    {
        auto accessor = openAccessor();
        for (unsigned i = 0; i < 10; ++i) {
            const std::string name = "e" + std::to_string(i);
            expected[name] = zv::test::randomBytes(1000, i);
            accessor->writeFile(bytesOf(expected[name]), name);
        }
    }
    const std::string whole = zv::test::readFile(file());
    const std::string endRecord("PK\x05\x06", 4);
    std::string damaged = whole;
    // The fourth entry's header loses its signature, the archive its end record.
    std::size_t fourth = 0;
    for (int i = 0; i < 4; ++i)
        fourth = damaged.find(std::string("PK\x03\x04", 4), i == 0 ? 0 : fourth + 1);
    ASSERT_NE(fourth, std::string::npos);
    damaged.replace(fourth, 4, "JUNK");
    damaged.replace(damaged.rfind(endRecord), 4, "JUNK");
    zv::test::writeStreamedCopy(file(), m_dir / "streamed.zip");
    const std::string streamed = zv::test::readFile(m_dir / "streamed.zip");
    ASSERT_EQ(zv::test::pythonNames(m_dir / "streamed.zip").size(), 10u);
    std::string streamedDamaged = streamed;
    streamedDamaged.replace(streamedDamaged.rfind(endRecord), 4, "JUNK");
    struct Case
    {
        std::string name;
        std::string bytes;
        /// What a reader still finds; nothing when the archive does not open at all.
        Contents readable;
    };
    const std::vector<Case> cases = {
        {"a damaged header between whole entries", damaged,
         Contents{{"e0", expected["e0"]}, {"e1", expected["e1"]}, {"e2", expected["e2"]}}},
        {"a streamed zip whose directory was never written",
         streamed.substr(0, zv::test::directoryOffset(streamed)),
         {}},
        {"a streamed zip whose end record is damaged", streamedDamaged, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.bytes;
        zv::test::LogCapture log;
        zv::storage::open_mode mode = zv::storage::READ_WRITE;
        std::unique_ptr<ZipAccessor> accessor;
        try {
            accessor = std::make_unique<ZipAccessor>(path(), mode, &m_notifier, &m_delays);
            accessor->open(mode);
        } catch (const zv::framedata::CorruptFile&) {
            accessor.reset();
        }
        if (c.readable.empty()) {
            EXPECT_FALSE(accessor) << "opened";
        } else {
            ASSERT_TRUE(accessor);
            EXPECT_EQ(mode, zv::storage::READ_ONLY);
            EXPECT_TRUE(log.contains("Changing mode to READ_ONLY because " + fs::absolute(file()).string()
                                         + " holds entries its rebuilt directory cannot list",
                                     spdlog::level::warn));
            EXPECT_EQ(contentsOf(*accessor), c.readable);
            accessor.reset();
        }
        EXPECT_TRUE(zv::test::readFile(file()) == c.bytes) << "the refused opening changed the file";
        // Asked for without the constructor's check, writing is refused as well.
        zv::storage::open_mode readOnly = zv::storage::READ_ONLY;
        ZipAccessor direct(path(), readOnly, &m_notifier, &m_delays);
        EXPECT_THROW(direct.open(zv::storage::READ_WRITE), zv::framedata::CorruptFile);
        EXPECT_TRUE(zv::test::readFile(file()) == c.bytes) << "the refused opening changed the file";
    }
}

// The accessor's mutex serialises writers and readers on several threads.
TEST_F(ZipAccessorTest, ThreadsWritingAndReadingAtOnceLoseNothing)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf("shared"), "shared.txt");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&accessor, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string name = "t" + std::to_string(t) + "/" + std::to_string(i);
                accessor->writeFile(bytesOf(name), name);
                EXPECT_EQ(textOf(accessor->readFile(name)), name);
                EXPECT_EQ(textOf(accessor->readFile("SHARED.TXT")), "shared");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(accessor->numFiles(), 41u);
    m_notifier.rethrowLastException();
    accessor.reset();
    EXPECT_TRUE(zv::test::readersAccept(file()));
}

// What a compressor made for the content alone gives: raw deflate at level 1, ended with flush
// (the stream's end, or a sync flush).
std::string compressedAlone(const std::string& content, int flush = Z_FINISH)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// The bytes of an entry: its content compressed alone, or from 32 MiB on in parts of 4 MiB, each
// compressed alone, all but the last ending with a sync flush (one stream, whatever the threads).
std::string freshlyCompressed(const std::string& content)
{
    constexpr std::size_t partsFrom = std::size_t{32} << 20;
    constexpr std::size_t part = std::size_t{4} << 20;
    if (content.size() < partsFrom)
        return compressedAlone(content);
    std::string out;
    for (std::size_t begin = 0; begin < content.size(); begin += part) {
        const bool last = begin + part >= content.size();
        out += compressedAlone(content.substr(begin, part), last ? Z_FINISH : Z_SYNC_FLUSH);
    }
    return out;
}

// Each named entry of the archive holds the bytes a fresh compressor gives for its content, right
// after its local header (30 bytes, the name and its 20-byte zip64 field), and reads back whole.
void expectFreshlyCompressed(const bfs::path& path, const Contents& contents)
{
    std::ifstream in(path.string(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zv::storage::zip64::Zip64Archive archive;
    ASSERT_TRUE(archive.open(path, false));
    ASSERT_EQ(archive.entries().size(), contents.size());
    for (const auto& [name, content] : contents) {
        SCOPED_TRACE(name);
        const auto index = archive.locate(name);
        ASSERT_TRUE(index.has_value());
        const auto& entry = archive.entries()[*index];
        const std::string expected = freshlyCompressed(content);
        ASSERT_EQ(entry.compressedSize, expected.size());
        const std::size_t data = entry.localOffset + 30 + entry.name.size() + 20;
        EXPECT_TRUE(bytes.compare(data, expected.size(), expected) == 0);
        QByteArray read;
        ASSERT_TRUE(archive.read(*index, read));
        EXPECT_TRUE(textOf(read) == content);
    }
}

std::string randomBytes(std::size_t size, std::uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

TEST_F(ZipAccessorTest, EveryEntryOfOneWriterIsCompressedAsByACompressorOfItsOwn)
{
    // One compressor serves every entry written on a thread: whatever came before, an entry's
    // bytes are those of a fresh compressor, small after large, empty after full. An entry of
    // over 16 MiB is written a few MiB at a time, its header with its first part.
    const std::string random = randomBytes(3 << 20, 12345);
    const std::string longer = randomBytes((16u << 20) + 777, 4321);
    std::string text;
    while (text.size() < (1 << 20))
        text += "frame " + std::to_string(text.size() % 977) + " of a long time-lapse; ";
    const std::vector<std::string> contents = {
        "a", random, "", text, std::string(100000, '\0'), "a", longer, random.substr(7, 5000), text.substr(3, 40000),
        ""};
    zv::storage::zip64::Zip64Archive archive;
    ASSERT_TRUE(archive.create(path()));
    Contents named;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        ASSERT_TRUE(archive.add("e" + std::to_string(i), bytesOf(contents[i]), 0));
        named["e" + std::to_string(i)] = contents[i];
    }
    ASSERT_TRUE(archive.finalize());
    ASSERT_TRUE(archive.end());
    expectFreshlyCompressed(path(), named);
}

TEST_F(ZipAccessorTest, ABatchOfManyFilesIsCompressedSideBySideIntoTheSameBytes)
{
    // Twelve mixed files in one window; then ten of 8 MB, compressed 64 MB at a time: two
    // windows, each file still in its place.
    Contents mixed;
    for (int i = 0; i < 12; ++i) {
        std::string content = i % 3 == 0
                                  ? randomBytes(static_cast<std::size_t>(1000 * i + 1), static_cast<std::uint32_t>(i))
                              : i % 3 == 1 ? std::string(static_cast<std::size_t>(5000 * i), static_cast<char>('a' + i))
                                           : std::string();
        mixed["mixed/" + std::to_string(i)] = std::move(content);
    }
    Contents large;
    for (int i = 0; i < 10; ++i)
        large["large/" + std::to_string(i)] = std::string(8u << 20, static_cast<char>('A' + i));
    auto accessor = openAccessor();
    for (const Contents* batch : {&mixed, &large}) {
        std::vector<ZipAccessor::NamedContent> files;
        for (const auto& [name, content] : *batch)
            files.emplace_back(name, bytesOf(content));
        accessor->writeFiles(std::move(files));
        m_notifier.rethrowLastException();
    }
    accessor.reset();
    Contents all = mixed;
    all.insert(large.begin(), large.end());
    expectFreshlyCompressed(path(), all);
}

// A volume's file, tens of megabytes of 16-bit samples, is compressed in parts side by side; the
// entry is still one deflate stream that any reader inflates, its CRC that of the whole content.
TEST_F(ZipAccessorTest, AVolumeSizedFileIsCompressedInPartsSideBySideIntoOneStream)
{
    // 37 MiB and a bit: nine whole parts and a short last one, of a smooth field with noise.
    std::string volume((std::size_t{37} << 20) + 12345, '\0');
    std::uint32_t seed = 99;
    for (std::size_t i = 0; i + 1 < volume.size(); i += 2) {
        seed = seed * 1664525u + 1013904223u;
        const auto sample = static_cast<std::uint16_t>(20000 + 3000 * std::sin(static_cast<double>(i) * 1e-4)
                                                       + static_cast<double>(seed >> 28));
        volume[i] = static_cast<char>(sample & 0xFF);
        volume[i + 1] = static_cast<char>(sample >> 8);
    }
    const Contents contents{{"0000000000/volume.tiff", volume}, {"0000000000/small.json", "{\"a\": 1}"}};
    auto accessor = openAccessor();
    for (const auto& [name, content] : contents)
        accessor->writeFile(bytesOf(content), name);
    m_notifier.rethrowLastException();
    accessor.reset();
    expectFreshlyCompressed(path(), contents);
    // The parts cost the compression next to nothing against one compressor for the whole.
    EXPECT_LT(static_cast<double>(freshlyCompressed(volume).size()),
              1.01 * static_cast<double>(compressedAlone(volume).size()));
    EXPECT_TRUE(zv::test::readersAccept(file()));
}

// A writer compresses on its own thread what it will store, and hands it in beside files it has
// not compressed: one change, the same entries and bytes as had they all been written plainly.
TEST_F(ZipAccessorTest, FilesCompressedAheadAreStoredBesideTheOthersInOneChange)
{
    auto accessor = openAccessor();
    accessor->writeFile(bytesOf("old index"), "index.json");
    const Contents ahead{{"INDEX.json", "new index"},
                         {"0001/index.json", randomBytes(100000, 7)},
                         {"0002/empty", std::string()},
                         {"0003/index.json", std::string(300000, 'q')}};
    std::vector<std::pair<bfs::path, ZipAccessor::Compressed>> compressed;
    std::thread([&] {
        for (const auto& [name, content] : ahead)
            compressed.emplace_back(name, ZipAccessor::compressAhead(bytesOf(content)));
    }).join();
    Contents plain;
    for (int i = 0; i < 10; ++i)
        plain["0000/" + std::to_string(i)] = std::string(static_cast<std::size_t>(700 * i), static_cast<char>('a' + i));
    std::vector<ZipAccessor::NamedContent> files;
    for (const auto& [name, content] : plain)
        files.emplace_back(name, bytesOf(content));
    accessor->writeFiles(std::move(files), std::move(compressed));
    m_notifier.rethrowLastException();
    Contents all = plain;
    all.insert(ahead.begin(), ahead.end());
    expectArchive(all);

    // A bad name among them refuses the whole change.
    std::vector<std::pair<bfs::path, ZipAccessor::Compressed>> refused;
    refused.emplace_back("0004/index.json", ZipAccessor::compressAhead(bytesOf("never")));
    refused.emplace_back("../outside", ZipAccessor::compressAhead(bytesOf("never")));
    std::vector<ZipAccessor::NamedContent> withThem;
    withThem.emplace_back("0005/index.json", bytesOf("never"));
    const std::string message = zv::test::messageOf<zv::InvalidArgument>(
        [&] { accessor->writeFiles(std::move(withThem), std::move(refused)); });
    EXPECT_EQ(message.rfind("Invalid file name ", 0), 0U) << message;
    accessor.reset();
    expectArchive(all);
    expectFreshlyCompressed(path(), all);
}

TEST_F(ZipAccessorTest, HasIndexFileNeedsAZipHoldingIndexJson)
{
    EXPECT_FALSE(ZipAccessor::hasIndexFile(path()));
    zv::test::writePythonZip(file(), {{"INDEX.JSON", "{}"}});
    EXPECT_TRUE(ZipAccessor::hasIndexFile(path()));
    zv::test::writePythonZip(file(), {{"other.json", "{}"}});
    EXPECT_FALSE(ZipAccessor::hasIndexFile(path()));
    EXPECT_FALSE(ZipAccessor::hasIndexFile(bfs::path(m_dir.path().string())));
}

} // namespace
