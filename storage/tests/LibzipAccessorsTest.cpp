/*
 * Tests two zip accessors built on libzip: one works on a file and writes its changes at close,
 * the other keeps the archive in memory and hands out its bytes through dump. What they write is
 * read back by a second accessor, by libzip directly or by other zip readers. The file tests share
 * a fixture that gives each of them an empty folder.
 */
#include <storage/testing/ZipReaders.h>

#include <storage/accessors/libzip/ZipAccessorLZ.h>
#include <storage/accessors/libzip/ZipMemoryAccessor.h>

#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <boost/filesystem/exception.hpp>

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zv::storage::ZipAccessorLZ;
using zv::storage::ZipMemoryAccessor;
namespace fs = std::filesystem;
namespace bfs = boost::filesystem;

QByteArray bytesOf(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

/// The entry names of zip bytes as libzip lists them, directories included.
std::vector<std::string> namesIn(const QByteArray& bytes)
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes, so they must stay valid until the archive is
    // discarded.
    zip_source_t* source =
        zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    std::vector<std::string> names;
    if (archive == nullptr) {
        // An opened archive owns its source, so the source is freed by hand just on this failing
        // path; otherwise zip_discard releases it.
        zip_source_free(source);
        ADD_FAILURE() << "libzip cannot open the bytes: " << zip_error_strerror(&error);
    } else {
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
            names.push_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
        zip_discard(archive);
    }
    // Comes last because the text from zip_error_strerror belongs to the error object.
    zip_error_fini(&error);
    return names;
}

// GoogleTest makes a new fixture object for each test, so no archive is left over from another;
// module.zip does not exist until a test writes it.
class ZipAccessorLZTest : public ::testing::Test
{
protected:
    fs::path file() const { return m_dir / "module.zip"; }
    bfs::path path() const { return bfs::path(file().string()); }

    zv::test::TemporaryDir m_dir;
};

TEST_F(ZipAccessorLZTest, ChangesReachTheFileOnlyAtClose)
{
    ZipAccessorLZ accessor(path(), zv::storage::CREATE, nullptr);
    EXPECT_TRUE(accessor.listFiles().empty());
    {
        // The caller's arrays may go right after the calls: the accessor keeps them.
        QByteArray first = bytesOf("first");
        accessor.writeFile(first, "index.json");
        // A second write to a name replaces the first: index.json is listed once, still in front,
        // and holds "second".
        accessor.writeFile(bytesOf("second"), "index.json");
        accessor.writeFile(bytesOf("data"), "dir/data.bin");
    }
    // Nothing is on disk yet, which is why sizeOnDisk throws Boost's file system error.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_THROW(accessor.sizeOnDisk(), bfs::filesystem_error);
    EXPECT_EQ(accessor.listFiles(), (std::vector<bfs::path>{"index.json", "dir/data.bin"}));
    accessor.close();
    EXPECT_FALSE(accessor.isOpen());
    EXPECT_TRUE(zv::test::readersAccept(file()));
    // The map sorts by name, so the order of entries in the zip plays no part.
    EXPECT_EQ(zv::test::libzipContents(file()),
              (std::map<std::string, std::string>{{"dir/data.bin", "data"}, {"index.json", "second"}}));

    // After close every call fails through the result checks.
    try {
        accessor.listFiles();
        FAIL() << "listing a closed archive worked";
    } catch (const zv::RuntimeError& e) {
        // Compared up to the @ alone; the text behind it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Zip error code -1 while running zv::storage::libzip::numItems@", 0), 0u)
            << e.what();
    }
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { accessor.readFile("index.json"); },
                                                  "No such file in archive: index.json");

    // Changes to an existing archive, a removal among them, are also written at close.
    ZipAccessorLZ again(path(), zv::storage::READ_WRITE, nullptr);
    EXPECT_EQ(again.numFiles(), 2u);
    EXPECT_TRUE(again.rmFile("dir/data.bin"));
    again.writeFile(bytesOf("third"), "more.txt");
    EXPECT_EQ(zv::test::libzipContents(file()).size(), 2u);
    again.close();
    EXPECT_EQ(zv::test::libzipContents(file()),
              (std::map<std::string, std::string>{{"index.json", "second"}, {"more.txt", "third"}}));
    EXPECT_EQ(ZipAccessorLZ(path(), zv::storage::READ_ONLY, nullptr).sizeOnDisk(), fs::file_size(file()));
}

TEST_F(ZipAccessorLZTest, OpeningFailsWithTheResultCheckTextAndCannotBeRepeated)
{
    try {
        ZipAccessorLZ accessor(path(), zv::storage::READ_ONLY, nullptr);
        FAIL() << "a missing archive opened read-only";
    } catch (const zv::RuntimeError& e) {
        const std::string text = e.what();
        // 9 is libzip's ZIP_ER_NOENT, no such file.
        EXPECT_EQ(text.rfind("Zip error code 9 while running zv::storage::ZipAccessorLZ::Impl::Impl@", 0), 0u) << text;
        EXPECT_EQ(text.substr(text.size() - 3), " : ");
    }
    std::ofstream(file()) << "this is no zip";
    EXPECT_THROW(ZipAccessorLZ(path(), zv::storage::READ_WRITE, nullptr), zv::RuntimeError);
    // Removed so that CREATE starts without a file and the last check can tell that close wrote
    // none.
    fs::remove(file());

    ZipAccessorLZ accessor(path(), zv::storage::CREATE, nullptr);
    zv::test::expectLoggedThrow<zv::LogicError>([&] { accessor.open(zv::storage::READ_WRITE); },
                                                "Changing open mode is not allowed");
    // An archive closed without entries is not written at all.
    accessor.close();
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ZipAccessorLZTest, NamesAreExactAndFoldersAreNotCounted)
{
    // The folder has an entry of its own in this zip, yet numFiles and listFiles give just the one
    // real file.
    zv::test::writePythonZip(file(), {{"folder/", ""}, {"folder/index.json", "{}"}});
    ZipAccessorLZ accessor(path(), zv::storage::READ_ONLY, nullptr);
    EXPECT_EQ(accessor.numFiles(), 1u);
    EXPECT_EQ(accessor.listFiles(), (std::vector<bfs::path>{"folder/index.json"}));
    EXPECT_THROW(accessor.readFile("folder/INDEX.json"), zv::RuntimeError);
    zv::test::LogCapture log;
    // Removing a missing name returns false and logs once, where reading one throws.
    EXPECT_FALSE(accessor.rmFile("missing.json"));
    EXPECT_EQ(log.matching("No such file in archive: missing.json").size(), 1u);
    accessor.extractFile("folder/index.json", bfs::path((m_dir / "out.json").string()));
    EXPECT_EQ(zv::test::readFile(m_dir / "out.json"), "{}");
}

TEST_F(ZipAccessorLZTest, AnExtractionWithALimitStreamsTheEntryAndRefusesWhatExceedsIt)
{
    // Larger than the parts it is streamed in, with a remainder; a different byte at each offset.
    std::string content((std::size_t{3} << 20) + 12345, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7 + i / 4093) % 251);
    {
        ZipAccessorLZ writer(path(), zv::storage::CREATE, nullptr);
        writer.writeFile(bytesOf(content), "libs/big.whl");
        writer.writeFile(bytesOf(std::string(3 << 20, 'a')), "forged.whl");
        writer.close();
    }
    // forged.whl declares 1.5 MiB of its 3 in its directory record and local header.
    std::string bytes = zv::test::readFile(file());
    for (const std::string& signature : {std::string("PK\x03\x04", 4), std::string("PK\x01\x02", 4)}) {
        // The inner find gives the first header, so the outer one finds the second, that of
        // forged.whl. This rests on big.whl being written first.
        const std::size_t header = bytes.find(signature, bytes.find(signature) + 4);
        ASSERT_NE(header, std::string::npos);
        // Little-endian 0x00180000, which is 1572864 or 1.5 MiB.
        const char declared[4] = {0, 0, 0x18, 0};
        // The uncompressed size lies at offset 22 of a local header and 24 of a directory record,
        // which has one more 2-byte version field; the third signature byte, 3 or 1, tells which
        // it is. Four bytes replace four, so no offset in the zip moves.
        bytes.replace(header + (signature[2] == '\x03' ? 22 : 24), 4, declared, 4);
    }
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;

    const ZipAccessorLZ reader(path(), zv::storage::READ_ONLY, nullptr);
    const fs::path target = m_dir / "extracted.whl";
    // The limit is inclusive: 3158073 bytes (3 MiB + 12345) pass with a limit of 3158073 and are
    // refused below with 3158072.
    EXPECT_EQ(reader.extractFile("libs/big.whl", bfs::path(target.string()), content.size()), content.size());
    EXPECT_EQ(zv::test::readFile(target), content);

    std::ofstream(target, std::ios::binary | std::ios::trunc) << "before";
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { reader.extractFile("libs/big.whl", bfs::path(target.string()), content.size() - 1); },
        "Cannot read libs/big.whl: the entry declares " + std::to_string(content.size()) + " bytes, more than the "
            + std::to_string(content.size() - 1) + " allowed");
    // The declared size is checked before the target is opened for writing, so the old content
    // survives.
    EXPECT_EQ(zv::test::readFile(target), "before");
    // Its data run past that once a part has been written: the file goes again.
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { reader.extractFile("forged.whl", bfs::path(target.string()), content.size()); },
        "Cannot read forged.whl: the entry holds more than the 1572864 bytes it declares");
    EXPECT_FALSE(fs::exists(target));
}

TEST(ZipMemoryAccessorTest, AReadWithALimitRefusesWhatTheEntryDeclaresBeyondIt)
{
    ZipMemoryAccessor writer;
    writer.writeFile(bytesOf(std::string(5000, 'm')), "metadata.json");
    const ZipMemoryAccessor reader(writer.dump(), nullptr);
    EXPECT_EQ(reader.readFile("metadata.json", 5000), bytesOf(std::string(5000, 'm')));
    // The same limit holds when the call goes through the Accessor base.
    const zv::storage::Accessor& package = reader;
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { (void)package.readFile("metadata.json", 4999); },
        "Cannot read metadata.json: the entry declares 5000 bytes, more than the 4999 allowed");
}

TEST(ZipMemoryAccessorTest, ANewArchiveHoldsOnlyTheSeedFolder)
{
    ZipMemoryAccessor accessor;
    EXPECT_TRUE(accessor.isOpen());
    EXPECT_TRUE(accessor.listFiles().empty());
    EXPECT_EQ(accessor.numFiles(), 0u);
    const QByteArray dumped = accessor.dump();
    // libzip lists the folder as an entry, while numFiles and listFiles above leave it out.
    EXPECT_EQ(namesIn(dumped), (std::vector<std::string>{".kelvo-archive/"}));
    EXPECT_EQ(accessor.sizeOnDisk(), static_cast<std::uint64_t>(dumped.size()));
}

TEST(ZipMemoryAccessorTest, WritesReadsAndRemovalsSurviveADumpRoundTrip)
{
    ZipMemoryAccessor accessor;
    accessor.writeFile(bytesOf("one"), "a.txt");
    accessor.writeFile(bytesOf(std::string(10000, 'b')), "dir/b.bin");
    accessor.writeFile(bytesOf("uno"), "a.txt");
    EXPECT_EQ(accessor.readFile("a.txt"), bytesOf("uno"));
    // The first removal succeeds, the second finds nothing and returns false; the name must be
    // absent from the dump as well.
    EXPECT_TRUE(accessor.rmFile("dir/b.bin"));
    EXPECT_FALSE(accessor.rmFile("dir/b.bin"));
    EXPECT_THROW(accessor.readFile("A.TXT"), zv::RuntimeError);
    accessor.writeFile(bytesOf("c"), "c.txt");

    const QByteArray dumped = accessor.dump();
    EXPECT_EQ(accessor.sizeOnDisk(), static_cast<std::uint64_t>(dumped.size()));
    ZipMemoryAccessor copy(dumped, nullptr);
    EXPECT_EQ(copy.listFiles(), accessor.listFiles());
    EXPECT_EQ(copy.listFiles(), (std::vector<bfs::path>{"a.txt", "c.txt"}));
    EXPECT_EQ(copy.readFile("c.txt"), bytesOf("c"));

    // The dump is a zip for every reader.
    zv::test::TemporaryDir dir;
    const fs::path file = dir.writeFile("dump.zip", dumped.toStdString());
    EXPECT_TRUE(zv::test::readersAccept(file));

    zv::test::LogCapture log;
    // Unlike the file accessor, this one stays usable after close, as the read below shows.
    copy.close();
    copy.open(zv::storage::READ_ONLY);
    EXPECT_TRUE(log.contains("Closing a memory archive does nothing", spdlog::level::warn));
    EXPECT_TRUE(log.contains("Opening a memory archive does nothing", spdlog::level::warn));
    EXPECT_EQ(copy.readFile("a.txt"), bytesOf("uno"));
    // copy is not used again after the move; moved carries both files.
    ZipMemoryAccessor moved(std::move(copy));
    EXPECT_EQ(moved.numFiles(), 2u);
}

TEST(ZipMemoryAccessorTest, BytesThatAreNoZipAreRefused)
{
    try {
        // The constructor itself throws, so no accessor comes about for such bytes. Just the start
        // of the message is compared.
        ZipMemoryAccessor accessor(bytesOf("definitely not a zip archive"), nullptr);
        FAIL() << "no exception";
    } catch (const zv::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open archive: ", 0), 0u) << e.what();
    }
}

} // namespace
