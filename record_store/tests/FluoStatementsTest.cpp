/*
 * Writes fluo images through SegmentationFluo into an acquisition file and checks both the stored
 * rows and what is read back. An image is spread over three tables: fluo for the numbers,
 * blob_fluo for the compressed pixels and blob_fluo_metadata for the compressed annotations. It
 * refers to a measure point by id, so the fixture inserts two locations first and makes measure
 * points as images need them. Later tests damage the stored data or limit the connection, to see
 * that a failing read throws instead of giving fewer images. A derived fixture fills a small grid
 * of images for the listing queries.
 */
#include "AcquisitionFile.h"
#include "sqlite3/statement/SegmentationFluo.h"
#include "sqlite3/statement/SegmentationLocations.h"
#include "sqlite3/statement/SegmentationMeasurePoint.h"

#include <properties/NumericProperty.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::AcquisitionFile;
using test::entriesOf;
using zv::test::expectLoggedThrow;
using zv::test::expectThrowWithMessage;
using zv::test::LogCapture;

// Makes an image whose pixels count up from first and wrap after 255: 3 x 2 pixels from 1 hold 1
// to 6. The seconds argument sets the time in the general annotations; the 0.25 seconds in the
// fluo parameters stay fixed.
FluoFrame fluoFrame(int width, int height, FluoChannel channel, double seconds = 0.25, unsigned char first = 1)
{
    const Location location(WellAddress(1, 2, "B3"), Position(Distance(1e-6), Distance(-2.5e-6), Distance(0.0)), 4,
                            "location", "Location");
    const FluoAnnotations annotations(
        FluoParameters(channel, 2, FluoParameters::Seconds(0.25), 40, 60, DistanceMicrometres(1.5)),
        annotations::Annotations(annotations::Annotations::Seconds(seconds), location, 17, 3));
    // Each factor is widened before the multiplication, so the product is not formed in int.
    const auto count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto pixels = std::make_unique<unsigned char[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<unsigned char>(first + i);
    return FluoFrame({width, height}, std::move(pixels), annotations);
}

// The extents come first because memcmp reads the expected number of bytes from both buffers and
// would run past the end of a smaller image. Annotations are compared through their serialised
// bytes.
void expectSameImage(const FluoFrame& actual, const FluoFrame& expected)
{
    ASSERT_EQ(actual.dims(), expected.dims());
    EXPECT_EQ(std::memcmp(actual.data(), expected.data(), std::size_t(expected.dims()[0] * expected.dims()[1])), 0);
    EXPECT_EQ(propertyToByteArray(actual.annotations()), propertyToByteArray(expected.annotations()));
}

class FluoStatementsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_locationA = m_locations.insertLocation(1, 2, 0.0, 0.0, 4);
        m_locationB = m_locations.insertLocation(3, 0, 0.0, 0.0, 0);
    }

    // Gives the measure point of a location and cycle, making it on first use. find throws when
    // there is none, so the catch is the normal path for a first image, while an image in another
    // channel reuses the point.
    std::int64_t measurePoint(LocationId location, int cycle)
    {
        try {
            return m_points.find(location, CycleId(cycle));
        } catch (const RuntimeError&) {
            return m_points.insert(location, CycleId(cycle));
        }
    }

    /// Stores an image as the write transaction does: channel by name, deviation given.
    std::int64_t store(LocationId location, int cycle, const FluoFrame& image, double std = 1.25)
    {
        // The entry's own location and cycle are left unset here, since the image is tied to both
        // through its measure point.
        FluoEntry entry;
        entry.measurePointId = measurePoint(location, cycle);
        entry.channelId = m_fluo.channelIdOf(image.annotations().params().fluoChannel());
        entry.std = std;
        entry.image = image;
        return m_fluo.insertFluo(entry);
    }

    // The file comes first because the three statement groups below are built on its connection
    // and must be destroyed before it.
    AcquisitionFile m_file;
    SegmentationLocations m_locations{m_file.db()};
    SegmentationMeasurePoint m_points{m_file.db()};
    SegmentationFluo m_fluo{m_file.db()};
    LocationId m_locationA;
    LocationId m_locationB;
};

TEST_F(FluoStatementsTest, ThreeByTwoImageIsStoredAsItsExtentsAndPixels)
{
    LogCapture log;
    const std::int64_t id = store(m_locationA, 0, fluoFrame(3, 2, FluoChannel::DAPI));
    EXPECT_EQ(id, 1);
    EXPECT_TRUE(log.contains("Inserted new fluo with measure_point: 1, channel_id: 4", spdlog::level::debug));
    EXPECT_EQ(m_file.shell("SELECT id, measure_point_id, elapsed, std_dev, width, height, channel_id FROM fluo;"),
              "1|1|250|1.25|3|2|4\n");
    // The blob travels through the shell as hex text. Uncompressed it holds 14 bytes: width 3 and
    // height 2 as four bytes each, lowest byte first, then the six pixels.
    const QByteArray blob =
        QByteArray::fromHex(QByteArray::fromStdString(m_file.scalar("SELECT hex(data) FROM blob_fluo;")));
    EXPECT_EQ(uncompress(blob).toHex(' ').toStdString(), "03 00 00 00 02 00 00 00 01 02 03 04 05 06");
    EXPECT_EQ(m_file.shell("SELECT fluo_id, typeof(data) FROM blob_fluo; SELECT fluo_id, typeof(data) FROM "
                           "blob_fluo_metadata;"),
              "1|blob\n1|blob\n");
    EXPECT_EQ(m_file.foreignKeyProblems(), "");
}

TEST_F(FluoStatementsTest, ElapsedIsTheTimepointInRoundedMilliseconds)
{
    int cycle = 0;
    // 0.0625 s is exactly 62.5 ms and is rounded up to 63, where cutting off would give 62. 0.0004
    // s is 0.4 ms and becomes 0.
    for (const auto& [seconds, stored] : {std::pair{0.0625, "63"}, std::pair{1.5, "1500"}, std::pair{0.0004, "0"}}) {
        SCOPED_TRACE(seconds);
        // Every image gets a cycle of its own, because a measure point takes only one image per
        // channel.
        const std::int64_t id = store(m_locationA, cycle++, fluoFrame(2, 2, FluoChannel::GFP, seconds));
        EXPECT_EQ(m_file.scalar("SELECT elapsed FROM fluo WHERE id = " + std::to_string(id) + ";"), stored);
    }
}

TEST_F(FluoStatementsTest, ChannelsConvertThroughTheirNames)
{
    EXPECT_EQ(m_fluo.channelIdOf(FluoChannel::GFP), ChannelId(1)); // FITC
    EXPECT_EQ(m_fluo.channelIdOf(FluoChannel::OFP), ChannelId(2)); // TRITC
    EXPECT_EQ(m_fluo.channelIdOf(FluoChannel::RFP), ChannelId(3)); // Cy5
    EXPECT_EQ(m_fluo.channelIdOf(FluoChannel::DAPI), ChannelId(4));
    EXPECT_EQ(m_fluo.channelOf(ChannelId(1)), FluoChannel::GFP);
    EXPECT_EQ(m_fluo.channelOf(ChannelId(3)), FluoChannel::RFP);
    EXPECT_EQ(m_fluo.channelOf(ChannelId(4)), FluoChannel::DAPI);
    expectLoggedThrow<RuntimeError>([&] { m_fluo.channelOf(ChannelId(9)); }, "No fluo channel with id: 9");
    // INVALID fails with another exception type than a channel whose row is missing.
    EXPECT_THROW(m_fluo.channelIdOf(FluoChannel::INVALID), std::out_of_range);

    // The same channel was found a few lines above, so this failure shows that the id is looked up
    // in the table on each call and not remembered. The message gives the stored name, TRITC.
    m_file.run("DELETE FROM fluo_channel WHERE name = 'TRITC';");
    expectLoggedThrow<RuntimeError>([&] { m_fluo.channelIdOf(FluoChannel::OFP); }, "No fluo channel with name: TRITC");
}

TEST_F(FluoStatementsTest, SecondImageOfAMeasurePointAndChannelFails)
{
    store(m_locationA, 0, fluoFrame(2, 2, FluoChannel::DAPI));
    // A picture of all three tables, compared again after the refused insert, which must not leave
    // part of an image behind. The next image then gets id 2, so the refused one used up no id.
    const std::string before = m_file.shell("SELECT * FROM fluo; SELECT fluo_id FROM blob_fluo; SELECT fluo_id FROM "
                                            "blob_fluo_metadata;");
    expectLoggedThrow<RuntimeError>([&] { store(m_locationA, 0, fluoFrame(2, 2, FluoChannel::DAPI)); },
                                    "Failed to insert new Fluo with measure_point: 1, channel_id: 4");
    EXPECT_EQ(m_file.shell("SELECT * FROM fluo; SELECT fluo_id FROM blob_fluo; SELECT fluo_id FROM "
                           "blob_fluo_metadata;"),
              before);
    // Another channel at the same measure point is another image.
    EXPECT_EQ(store(m_locationA, 0, fluoFrame(2, 2, FluoChannel::GFP)), 2);
}

TEST_F(FluoStatementsTest, ExistenceAndCount)
{
    EXPECT_FALSE(m_fluo.hasAnyFluo());
    store(m_locationA, 0, fluoFrame(2, 2, FluoChannel::GFP));
    EXPECT_TRUE(m_fluo.hasAnyFluo());
    const std::int64_t point = m_points.find(m_locationA, CycleId(0));
    EXPECT_TRUE(m_fluo.fluoExists(point, ChannelId(1)));
    EXPECT_FALSE(m_fluo.fluoExists(point, ChannelId(4))) << "images of other channels only";
    // The next measure point id has not been made, and asking for it gives false instead of an
    // error.
    EXPECT_FALSE(m_fluo.fluoExists(point + 1, ChannelId(1)));
}

TEST_F(FluoStatementsTest, EntryAndImagesOfAMeasurePoint)
{
    // The two images differ in their first pixel, 10 against 100, and in their deviation, so a
    // mix-up of channels would show.
    const FluoFrame fitc = fluoFrame(4, 3, FluoChannel::GFP, 0.25, 10);
    const FluoFrame dapi = fluoFrame(4, 3, FluoChannel::DAPI, 0.25, 100);
    store(m_locationA, 2, fitc, 0.5);
    store(m_locationA, 2, dapi, 0.75);
    const std::int64_t point = m_points.find(m_locationA, CycleId(2));

    const FluoEntry entry = m_fluo.fluoEntry(point, m_locationA, CycleId(2), ChannelId(4));
    EXPECT_EQ(entry.measurePointId, point);
    EXPECT_EQ(entry.locationId, m_locationA);
    EXPECT_EQ(entry.cycle, CycleId(2));
    EXPECT_EQ(entry.channelId, ChannelId(4));
    EXPECT_EQ(entry.std, 0.75);
    expectSameImage(entry.image, dapi);

    // Images come in the order they were stored, which here is also the order of channel ids, 1
    // before 4.
    const std::vector<FluoFrame> images = m_fluo.fluoImages(point);
    ASSERT_EQ(images.size(), 2u);
    expectSameImage(images[0], fitc);
    expectSameImage(images[1], dapi);
    EXPECT_TRUE(m_fluo.fluoImages(point + 7).empty());

    // The measure point exists but has no image in channel 2. Asking for one particular entry then
    // throws, whereas fluoImages answers an unknown point with an empty vector.
    expectThrowWithMessage<std::runtime_error>([&] { m_fluo.fluoEntry(point, m_locationA, CycleId(2), ChannelId(2)); },
                                               "Step unique failed");
}

TEST_F(FluoStatementsTest, CorruptBlobsReachTheCallerAsFailures)
{
    store(m_locationA, 0, fluoFrame(3, 2, FluoChannel::GFP));
    const std::int64_t point = m_points.find(m_locationA, CycleId(0));
    // A data blob that announces 3 x 2 pixels but holds five.
    const QByteArray shortImage = compress(QByteArray::fromHex("030000000200000001020304 05"));
    m_file.run("UPDATE blob_fluo SET data = x'" + shortImage.toHex().toStdString() + "';");
    // The blob uncompresses without trouble; it is the pixel count, five against 3 x 2 = 6, that
    // has to be noticed. All three ways of reading must throw.
    EXPECT_THROW(m_fluo.fluoEntry(point, m_locationA, CycleId(0), ChannelId(1)), RuntimeError);
    EXPECT_THROW(m_fluo.fluoImages(point), RuntimeError);
    EXPECT_THROW(entriesOf(*m_fluo.allFluos({m_locationA.value()}, {0})), RuntimeError);

    // The pixels are made whole again first, so the failure below can only come from the metadata,
    // which now uncompresses to a property of another type.
    m_file.run("UPDATE blob_fluo SET data = x'"
               + encodeFluoImage(fluoFrame(3, 2, FluoChannel::GFP)).toHex().toStdString()
               + "'; UPDATE blob_fluo_metadata SET data = x'"
               + compress(propertyToByteArray(NumericProperty<int>(3, "n", "N"))).toHex().toStdString() + "';");
    EXPECT_THROW(m_fluo.fluoImages(point), RuntimeError);
}

/// Pixels that deflate does not shrink, so that the image's blob spills over several pages.
FluoFrame noisyFrame(int width, int height, FluoChannel channel)
{
    FluoFrame frame = fluoFrame(width, height, channel);
    // A fixed start value gives the same pixels on every run. It must not be zero, since shifting
    // and xoring zero gives zero for ever and such pixels would compress to almost nothing.
    std::uint32_t state = 2463534242u;
    for (int i = 0; i < width * height; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        frame.data()[i] = static_cast<unsigned char>(state);
    }
    return frame;
}

/// A connection of its own on the fixture's file: it sees the bytes on the disk, not the pages the
/// fixture's connection has kept.
class FreshConnection
{
public:
    explicit FreshConnection(const std::filesystem::path& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path;
    }
    // sqlite3_open_v2 can hand out a handle even when it fails, and closing a null one does
    // nothing, so no check is needed. With statements still open, sqlite3_close_v2 puts off the
    // real close until they are finalised.
    ~FreshConnection() { sqlite3_close_v2(m_db); }
    // A copy would close the same handle a second time.
    FreshConnection(const FreshConnection&) = delete;
    FreshConnection& operator=(const FreshConnection&) = delete;
    sqlite3* db() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Declared ahead because the two types need each other: the case's function takes the test, and
// the test takes the case as its parameter.
class FluoReadCutShortTest;

struct CutShortCase
{
    // Also becomes the last part of the gtest name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    /// Makes the read of the second image fail inside SQLite; returns the connection to read on.
    std::function<sqlite3*(FluoReadCutShortTest&, std::optional<FreshConnection>&)> breakSecondRow;
    const char* message;
    // gtest finds this when it prints the parameter, and shows the name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const CutShortCase& c, std::ostream* out) { *out << c.name; }
};

class FluoReadCutShortTest : public FluoStatementsTest, public ::testing::WithParamInterface<CutShortCase>
{
public:
    // The case functions are not members of the fixture, so they need a public way to the
    // protected file.
    AcquisitionFile& file() { return m_file; }
};

TEST_P(FluoReadCutShortTest, AFailingStepRaisesInsteadOfGivingTheImagesBeforeIt)
{
    const CutShortCase& c = GetParam();
    store(m_locationA, 0, fluoFrame(3, 2, FluoChannel::GFP));
    // 120 x 100 gives 12000 bytes that do not shrink, so this blob needs overflow pages and
    // exceeds the 4096 byte limit of the second case. The 3 x 2 image before it stays far below
    // both, so its row can still be read.
    store(m_locationA, 0, noisyFrame(120, 100, FluoChannel::DAPI));
    const std::int64_t point = m_points.find(m_locationA, CycleId(0));
    ASSERT_EQ(m_fluo.fluoImages(point).size(), 2u) << "the intact file holds both";

    // Stays empty unless the case opens a connection of its own. It is declared before the group
    // so that the group's statements are gone when the connection closes.
    std::optional<FreshConnection> fresh;
    sqlite3* db = c.breakSecondRow(*this, fresh);
    SegmentationFluo group(db);
    LogCapture log;
    // The first row is read without error, so returning the images gathered so far would look like
    // a measure point with a single image.
    expectThrowWithMessage<RuntimeError>([&] { group.fluoImages(point); }, c.message);
    EXPECT_TRUE(log.contains(c.message, spdlog::level::err));
    // The failed read left nothing open: the next read starts from the first row again.
    EXPECT_THROW(group.fluoImages(point), RuntimeError);
    // A measure point without images still reads as empty, so the statement and the connection
    // keep working after the failures.
    EXPECT_TRUE(group.fluoImages(point + 1).empty());
}

// The numbers in the expected messages are SQLite's result codes: 11 is SQLITE_CORRUPT and 18 is
// SQLITE_TOOBIG.
INSTANTIATE_TEST_SUITE_P(
    Table, FluoReadCutShortTest,
    ::testing::Values(
        // An overflow page of the second image's pixels no longer chains to the next one.
        CutShortCase{"DamagedPage",
                     [](FluoReadCutShortTest& test, std::optional<FreshConnection>& fresh) {
                         AcquisitionFile& file = test.file();
                         const long page = std::stol(file.scalar(
                             "SELECT min(pageno) FROM dbstat WHERE name = 'blob_fluo' AND pagetype = 'overflow';"));
                         const long pageSize = std::stol(file.scalar("PRAGMA page_size;"));
                         std::fstream bytes(file.path(), std::ios::in | std::ios::out | std::ios::binary);
                         // SQLite numbers pages from 1, so with 4096 byte pages page 5 starts at
                         // byte 16384. An overflow page begins with the four byte number of the
                         // next page in its chain, and the 16 bytes of 0xff turn that into a page
                         // that does not exist.
                         bytes.seekp((page - 1) * pageSize);
                         const std::string damage(16, '\xff');
                         bytes.write(damage.data(), static_cast<std::streamsize>(damage.size()));
                         // Closing flushes the bytes to the file before the new connection opens
                         // it, and a failed flush sets the stream state tested next.
                         bytes.close();
                         EXPECT_TRUE(bytes) << "page " << page << " of " << file.path();
                         fresh.emplace(file.path());
                         return fresh->db();
                     },
                     "Failed to read rows (11): database disk image is malformed"},
        // The connection refuses values longer than its limit: the first image fits, the second not.
        CutShortCase{"RowOverTheLengthLimit",
                     [](FluoReadCutShortTest& test, std::optional<FreshConnection>&) {
                         sqlite3* db = test.file().db();
                         // The limit belongs to the connection and leaves the file as it is, so
                         // the fixture's own connection will do.
                         sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 4096);
                         return db;
                     },
                     "Failed to read rows (18): string or blob too big"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FluoStatementsTest, AnUnknownStoredChannelNameIsReadAsNoChannelAndSaid)
{
    // The row keeps its id and only the name becomes unknown. That is told apart from a missing
    // row, for which channelOf throws.
    m_file.run("UPDATE fluo_channel SET name = 'Brightfield' WHERE id = 2;");
    LogCapture log;
    EXPECT_EQ(m_fluo.channelOf(ChannelId(2)), FluoChannel::INVALID);
    EXPECT_EQ(log.matching("Unknown fluo channel name stored for channel id 2: Brightfield").size(), 1u);
    EXPECT_TRUE(log.contains("Brightfield", spdlog::level::warn));
    // Known names stay quiet.
    EXPECT_EQ(m_fluo.channelOf(ChannelId(1)), FluoChannel::GFP);
    // Still one line, so reading the known channel has added none.
    EXPECT_EQ(log.matching("Unknown fluo channel").size(), 1u);
}

// Fills the file with seven images: channel 1 for two locations at cycles 0 to 2, and one more in
// channel 3 at the first location and cycle 1.
class FluoListingTest : public FluoStatementsTest
{
protected:
    using Key = std::tuple<std::int64_t, int, std::int64_t>; // location id, cycle, channel id

    void SetUp() override
    {
        FluoStatementsTest::SetUp();
        // The first pixel carries the origin of each image as location id times ten plus cycle, so
        // location 2 at cycle 1 starts with 21. keysOf checks it on reading.
        for (LocationId location : {m_locationA, m_locationB})
            for (int cycle : {0, 1, 2})
                store(location, cycle,
                      fluoFrame(2, 2, FluoChannel::GFP, 0.25, std::uint8_t(location.value() * 10 + cycle)));
        store(m_locationA, 1, fluoFrame(2, 2, FluoChannel::RFP));
    }

    // Reduces entries to keys that can be compared in any order; a multiset still shows a row that
    // comes twice. On the way each entry is checked against its measure point, its deviation and
    // its pixels.
    std::multiset<Key> keysOf(const std::vector<FluoEntry>& entries)
    {
        std::multiset<Key> keys;
        for (const FluoEntry& entry : entries) {
            keys.emplace(entry.locationId.value(), entry.cycle.value(), entry.channelId.value());
            EXPECT_EQ(m_points.locate(entry.measurePointId), (std::pair{entry.locationId, entry.cycle}));
            EXPECT_EQ(entry.std, 1.25);
            // The channel 3 image was stored with the default first pixel, so the origin rule
            // holds for channel 1 only.
            if (entry.channelId == ChannelId(1)) {
                EXPECT_EQ(entry.image.data()[0], entry.locationId.value() * 10 + entry.cycle.value());
            }
        }
        return keys;
    }
};

TEST_F(FluoListingTest, AllFluosOfSomeLocationsAndCycles)
{
    const std::int64_t a = m_locationA.value(), b = m_locationB.value();
    EXPECT_EQ(keysOf(entriesOf(*m_fluo.allFluos({a}, {1, 2}))), (std::multiset<Key>{{a, 1, 1}, {a, 1, 3}, {a, 2, 1}}));
    EXPECT_EQ(keysOf(entriesOf(*m_fluo.allFluos({a, b}, {0}))), (std::multiset<Key>{{a, 0, 1}, {b, 0, 1}}));
    // Location 99 and cycle 5 match nothing and are passed over without an error.
    EXPECT_EQ(keysOf(entriesOf(*m_fluo.allFluos({b, 99}, {2, 5}))), (std::multiset<Key>{{b, 2, 1}}));
}

// An empty list matches nothing; it does not mean that the filter is left out.
TEST_F(FluoListingTest, EmptyInListsGiveNoRows)
{
    EXPECT_TRUE(entriesOf(*m_fluo.allFluos({}, {0, 1, 2})).empty());
    EXPECT_TRUE(entriesOf(*m_fluo.allFluos({m_locationA.value()}, {})).empty());
    EXPECT_TRUE(entriesOf(*m_fluo.allFluos({}, {})).empty());
}

TEST_F(FluoListingTest, AQueryKeepsTheListsItWasMadeWith)
{
    SegmentationQuery<FluoEntry> query(*m_fluo.allFluos({m_locationB.value()}, {0}));
    // Makes a second query on the same group before the first is read, and drops it. If the lists
    // were shared by the group, the loop below would give location A at cycle 1.
    m_fluo.allFluos({m_locationA.value()}, {1});
    std::vector<FluoEntry> rows;
    for (const FluoEntry& entry : query)
        rows.push_back(entry);
    EXPECT_EQ(keysOf(rows), (std::multiset<Key>{{m_locationB.value(), 0, 1}}));
}

} // namespace
} // namespace zv::storage::statement
