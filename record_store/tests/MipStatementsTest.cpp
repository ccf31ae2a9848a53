/*
 * Exercises the storage of MIPs in four SQL tables of an acquisition file, from insertion to the
 * list queries. A test builds a MipFrame, and entryFor makes its location and measure point rows
 * first, because a mip row refers to its measure point by foreign key. SegmentationMips then
 * writes the entry and reads it back, while raw SQL through m_file checks the stored rows without
 * going through that class. The listing tests start from 16 MIPs whose first samples hold their
 * own key, so a returned image tells which MIP it is whatever ids came with it.
 */
#include "AcquisitionFile.h"
#include "sqlite3/statement/SegmentationLocations.h"
#include "sqlite3/statement/SegmentationMeasurePoint.h"
#include "sqlite3/statement/SegmentationMips.h"

#include <definitions/stage/LocationList.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Dumps the tables one row per line, with the leading literal telling which table a line came
// from. Blobs appear by length only, so the dump shows rows added, removed or resized. Empty
// tables print nothing, so a file without MIPs gives an empty string.
constexpr const char* FOUR_TABLES = "SELECT 'mip', id, measure_point_id, elapsed, std_dev FROM mip;"
                                    "SELECT 'image', mip_id, length(data) FROM blob_mip;"
                                    "SELECT 'annotations', mip_id, length(data) FROM blob_mip_metadata;"
                                    "SELECT 'preview', mip_id, length(data) FROM blob_mip_preview;";

// The position follows from the well alone: (2, 3) gives 2e-6 and -3e-6. Two locations of one well
// therefore share a position and differ only by number.
Location locationAt(int x, int y, int number)
{
    return Location(WellAddress(x, y, ""), Position(Distance(1e-6 * x), Distance(-1e-6 * y), Distance(0.0)), number,
                    "location", "Location");
}

// Builds the annotations a frame carries. The time, location and cycle come from the arguments and
// everything else is fixed, so only these three make two planes differ.
annotations::RIPlane planeAt(double seconds, const Location& location, int cycle)
{
    const annotations::RIVol volume(
        annotations::RIVol::VoxelSize(Distance(1.5e-7), Distance(1.5e-7), Distance(2e-7)), 96, "water", RIType(1.333),
        RIType(1.33), RIType(1.42), false, true, 95, 120.5,
        annotations::Annotations(annotations::Annotations::Seconds(seconds), location, 0, cycle));
    return annotations::RIPlane(volume, 3);
}

/// Rows x columns samples rising from 1.33, with the given values first.
MipFrame mipFrame(int rows, int columns, std::vector<float> first = {}, double seconds = 12.5,
                  const Location& location = locationAt(1, 1, 0), int cycle = 0)
{
    // Widened before the multiplication, so that the product is not formed in int.
    const std::size_t count = std::size_t(rows) * std::size_t(columns);
    auto samples = std::make_unique<float[]>(count);
    // The given values replace the start of the ramp and do not shift it: with four values given,
    // sample 4 is 1.33 + 0.002 * 4 = 1.338. Values beyond the frame's size are ignored.
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = i < first.size() ? first[i] : 1.33f + 0.002f * float(i);
    return MipFrame({rows, columns}, std::move(samples), planeAt(seconds, location, cycle));
}

/// Population standard deviation of the finite samples, computed plainly.
double finiteStdDev(const MipFrame& frame)
{
    // Kept separate from mipStandardDeviation, so that the test has a second result to compare
    // with. NaN and both infinities are left out before the mean is taken, since one of them would
    // spoil the whole sum.
    std::vector<double> values;
    for (std::size_t i = 0; i < std::size_t(frame.dims()[0] * frame.dims()[1]); ++i)
        if (std::isfinite(frame.data()[i]))
            values.push_back(frame.data()[i]);
    if (values.empty())
        return 0.0;
    double mean = 0.0;
    for (double v : values)
        mean += v / double(values.size());
    // Divides by the number of values and not by one less: 1 and 3 have mean 2 and variance (1 +
    // 1) / 2 = 1.
    double variance = 0.0;
    for (double v : values)
        variance += (v - mean) * (v - mean) / double(values.size());
    return std::sqrt(variance);
}

void expectSameImage(const MipFrame& actual, const MipFrame& expected)
{
    // Must come before the byte comparison, which reads as many samples from both frames as the
    // expected one has. A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(actual.dims(), expected.dims());
    // Compares bits and not values: NaN is unequal to itself, and -0.0 equals 0.0, so a comparison
    // with == would reject a correct NaN and miss a lost sign.
    EXPECT_EQ(std::memcmp(actual.data(), expected.data(), sizeof(float) * expected.dims()[0] * expected.dims()[1]), 0);
    EXPECT_EQ(propertyToByteArray(actual.annotations()), propertyToByteArray(expected.annotations()));
}

class MipStatementsTest : public ::testing::Test
{
protected:
    /// The measure point of a location and cycle, created as the write transaction does.
    std::int64_t measurePoint(const Location& location, int cycle)
    {
        // Both lookups report a missing row by throwing RuntimeError, so the catch blocks are the
        // normal way to a first insertion. Existing rows are reused, and a second call with the
        // same location and cycle gives the same id.
        LocationId id;
        try {
            id = m_locations
                     .locationByAddress(location.well().x().value(), location.well().y().value(),
                                        location.numberWithinWell().value())
                     .locationId;
        } catch (const RuntimeError&) {
            // The position is stored as 0, 0 whatever the location says; the lookups here go by
            // well and number only.
            id = m_locations.insertLocation(location.well().x().value(), location.well().y().value(), 0.0, 0.0,
                                            location.numberWithinWell().value());
        }
        try {
            return m_points.find(id, CycleId(cycle));
        } catch (const RuntimeError&) {
            return m_points.insert(id, CycleId(cycle));
        }
    }

    MipEntry entryFor(const MipFrame& frame, const Location& location, int cycle)
    {
        MipEntry entry;
        // Has to run before the lookup below, because it creates the location row that the lookup
        // would otherwise fail to find.
        entry.measurePointId = measurePoint(location, cycle);
        entry.locationId = m_locations
                               .locationByAddress(location.well().x().value(), location.well().y().value(),
                                                  location.numberWithinWell().value())
                               .locationId;
        entry.cycle = CycleId(cycle);
        entry.image = frame;
        // The deviation over the finite samples, which is also what insert stores when the
        // caller's value is NaN.
        entry.stdDev = mipStandardDeviation(frame);
        return entry;
    }

    // Declared first, so that the database is open before the three statement objects are built on
    // it and is closed only after they are gone.
    AcquisitionFile m_file;
    SegmentationLocations m_locations{m_file.db()};
    SegmentationMeasurePoint m_points{m_file.db()};
    SegmentationMips m_mips{m_file.db()};
};

TEST_F(MipStatementsTest, InsertedMipLoadsBackBitExactWithItsDeviation)
{
    // Two NaN, a negative zero and the smallest denormal are values that a conversion or rounding
    // on the way would alter. The ramp fills the other 31 of the 35 samples.
    const MipFrame frame = mipFrame(5, 7, {NaN, -0.0f, std::numeric_limits<float>::denorm_min(), NaN});
    const MipEntry entry = entryFor(frame, locationAt(2, 3, 1), 4);
    ASSERT_FALSE(std::isnan(entry.stdDev));
    EXPECT_DOUBLE_EQ(entry.stdDev, finiteStdDev(frame));

    const std::int64_t mipId = m_mips.insert(entry);
    // The first MIP of a new file gets id 1, and the SQL at the end of this test relies on that
    // number.
    EXPECT_EQ(mipId, 1);
    EXPECT_EQ(m_mips.mipId(entry.measurePointId), mipId);
    EXPECT_TRUE(m_mips.exists(entry.measurePointId));

    // Only the measure point in the key is real. The location and cycle are deliberately different
    // from the stored ones, which shows that load finds the row by measure point and hands the
    // other two back as given.
    MipEntry key;
    key.measurePointId = entry.measurePointId;
    key.locationId = LocationId(77); // copied, not read
    key.cycle = CycleId(9);
    const MipEntry loaded = m_mips.load(key);
    EXPECT_EQ(loaded.measurePointId, entry.measurePointId);
    EXPECT_EQ(loaded.locationId, LocationId(77));
    EXPECT_EQ(loaded.cycle, CycleId(9));
    EXPECT_EQ(loaded.stdDev, entry.stdDev);
    expectSameImage(loaded.image, frame);
    EXPECT_TRUE(std::isnan(loaded.image.data()[0]));
    EXPECT_TRUE(std::signbit(loaded.image.data()[1]));

    EXPECT_EQ(propertyToByteArray(m_mips.annotations(entry.measurePointId)), propertyToByteArray(frame.annotations()));
    EXPECT_EQ(m_file.foreignKeyProblems(), "");
    EXPECT_EQ(m_file.shell("SELECT count(*) FROM blob_mip WHERE mip_id = 1; SELECT count(*) FROM blob_mip_metadata "
                           "WHERE mip_id = 1; SELECT count(*) FROM blob_mip_preview WHERE mip_id = 1;"),
              "1\n1\n1\n");
}

TEST_F(MipStatementsTest, MipWithoutAFiniteDeviationIsStoredNotLost)
{
    struct Case
    {
        const char* name;
        std::vector<float> samples;
        double expected;
    };
    // The mean of 1 and 3 is 2, so their deviation is 1. For 1, 3 and 2 the variance is (1 + 1 +
    // 0) / 3, hence the square root of 2/3. With one finite sample or none the deviation is 0 and
    // not NaN.
    const std::vector<Case> cases = {
        {"all NaN", {NaN, NaN, NaN, NaN}, 0.0},
        {"one finite", {NaN, 2.0f, NaN, NaN}, 0.0},
        {"NaN among values", {1.0f, NaN, 3.0f, NaN}, 1.0},
        {"infinity ignored", {1.0f, std::numeric_limits<float>::infinity(), 3.0f, 2.0f}, std::sqrt(2.0 / 3.0)},
    };
    // Every case gets a cycle of its own and so a new measure point, because a measure point takes
    // one MIP only.
    int cycle = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MipFrame frame = mipFrame(2, 2, c.samples);
        EXPECT_NEAR(mipStandardDeviation(frame), c.expected, 1e-12);
        // A caller's NaN deviation (computed over every sample) is replaced, not bound as NULL.
        MipEntry entry = entryFor(frame, locationAt(1, 1, 0), cycle++);
        entry.stdDev = std::nan("");
        m_mips.insert(entry);
        // The key still holds the NaN, so a number in the loaded entry can only have come from the
        // stored row.
        const MipEntry loaded = m_mips.load(entry);
        EXPECT_NEAR(loaded.stdDev, c.expected, 1e-12);
        expectSameImage(loaded.image, frame);
    }
    EXPECT_EQ(m_file.scalar("SELECT count(*) FROM mip WHERE std_dev IS NULL;"), "0");
}

TEST_F(MipStatementsTest, ElapsedIsTheTimepointInRoundedMilliseconds)
{
    // Halves go up: 0.0625 s is exactly 62.5 ms and is stored as 63, where rounding to even would
    // give 62. 0.0004 s is 0.4 ms and becomes 0.
    const std::vector<std::pair<double, const char*>> cases = {{2.5, "2500"}, {0.0004, "0"}, {0.0625, "63"},
                                                               {0.0005, "1"}, {1.5, "1500"}, {3600.0, "3600000"}};
    int cycle = 0;
    for (const auto& [seconds, stored] : cases) {
        SCOPED_TRACE(seconds);
        // The time is set in the frame's annotations only, so the elapsed column must be derived
        // from them.
        const MipEntry entry = entryFor(mipFrame(2, 3, {}, seconds), locationAt(1, 1, 0), cycle++);
        const std::int64_t id = m_mips.insert(entry);
        EXPECT_EQ(m_file.scalar("SELECT elapsed FROM mip WHERE id = " + std::to_string(id) + ";"), stored);
    }
}

TEST_F(MipStatementsTest, PreviewDecodesAtTheFrameSize)
{
    // Rows and columns differ, so a preview with width and height swapped would be noticed.
    const MipFrame frame = mipFrame(6, 9);
    const MipEntry entry = entryFor(frame, locationAt(1, 1, 0), 0);
    m_mips.insert(entry);
    const auto [picture, annotations] = m_mips.preview(entry.measurePointId);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.width(), 9);
    EXPECT_EQ(picture.height(), 6);
    EXPECT_EQ(annotations.cycleNumber().value(), 0);
    // 12.5 is the default time of mipFrame; the annotations come back together with the picture.
    EXPECT_EQ(annotations.timepoint().value().count(), 12.5);
    EXPECT_EQ(m_file.scalar("SELECT hex(substr(data, 1, 8)) FROM blob_mip_preview;"), "89504E470D0A1A0A");
}

TEST_F(MipStatementsTest, DuplicateInsertFailsAndLeavesTheFourTablesUnchanged)
{
    const MipEntry entry = entryFor(mipFrame(3, 3), locationAt(1, 1, 0), 0);
    m_mips.insert(entry);
    // Taken after the first insertion, so any row that the refused attempts left in one of the
    // tables would make the later dumps differ.
    const std::string before = m_file.shell(FOUR_TABLES);
    expectLoggedThrow<RuntimeError>([&] { m_mips.insert(entry); }, "Failed to insert new MIP with measurePointId : "
                                                                       + std::to_string(entry.measurePointId));
    EXPECT_EQ(m_file.shell(FOUR_TABLES), before);

    // A measure point that does not exist is refused by its foreign key the same way.
    MipEntry orphan = entry;
    // The file holds a single measure point, the one made by entryFor, so 99 refers to no row.
    orphan.measurePointId = 99;
    expectLoggedThrow<RuntimeError>([&] { m_mips.insert(orphan); },
                                    "Failed to insert new MIP with measurePointId : 99");
    EXPECT_EQ(m_file.shell(FOUR_TABLES), before);
    EXPECT_EQ(m_file.foreignKeyProblems(), "");
}

TEST_F(MipStatementsTest, ImageWithoutSamplesIsRefusedBeforeAnythingRuns)
{
    // Starts from a valid 1 x 1 frame, so that the measure point exists and the missing samples
    // are the only reason for refusal. The image is swapped afterwards.
    MipEntry entry = entryFor(mipFrame(1, 1), locationAt(1, 1, 0), 0);
    entry.image = MipFrame({0, 4}, std::make_unique<float[]>(0), planeAt(1.0, locationAt(1, 1, 0), 0));
    // A frame of 0 x 4 breaks a precondition of insert, hence logic_error and not the RuntimeError
    // of a failed statement.
    expectThrowWithMessage<std::logic_error>([&] { m_mips.insert(entry); }, "Empty arrays are not supported");
    EXPECT_EQ(m_file.shell(FOUR_TABLES), "");
}

TEST_F(MipStatementsTest, MissingMipIsReportedByEachRead)
{
    // The measure point row is created but gets no MIP, so the reads fail for want of the MIP
    // itself. exists answers false where the others throw.
    const std::int64_t point = measurePoint(locationAt(1, 1, 0), 0);
    EXPECT_FALSE(m_mips.exists(point));
    MipEntry key;
    key.measurePointId = point;
    const std::string id = std::to_string(point);
    expectLoggedThrow<RuntimeError>([&] { m_mips.load(key); }, "Failed to load image with measure point id: " + id);
    expectLoggedThrow<RuntimeError>([&] { m_mips.mipId(point); }, "Cannot find MIP with measure point: " + id);
    expectLoggedThrow<RuntimeError>([&] { m_mips.annotations(point); },
                                    "Failed to load metadata with measure point id: " + id);
    expectLoggedThrow<RuntimeError>([&] { m_mips.preview(point); },
                                    "Failed to load image with measure point id: " + id);
    // The statements are usable again afterwards.
    const MipEntry entry = entryFor(mipFrame(2, 2), locationAt(1, 1, 0), 0);
    // Uses the same m_mips object whose reads have just failed, so a statement left unfinished by
    // an exception would show up here.
    m_mips.insert(entry);
    EXPECT_TRUE(m_mips.exists(point));
    EXPECT_EQ(m_mips.load(key).image.dims(), entry.image.dims());
}

TEST_F(MipStatementsTest, CorruptImageBlobIsReportedAsALoadFailure)
{
    const MipEntry entry = entryFor(mipFrame(2, 2), locationAt(1, 1, 0), 0);
    m_mips.insert(entry);
    // Damages the image but keeps its mip row. The row is still found, the failure comes from
    // reading the image, and the caller gets the same message as for a missing MIP.
    m_file.run("UPDATE blob_mip SET data = x'0102030405';");
    expectLoggedThrow<RuntimeError>([&] { m_mips.load(entry); }, "Failed to load image with measure point id: "
                                                                     + std::to_string(entry.measurePointId));
}

/// MIPs at every combination of well (1,1) or (2,2) or (1,2) or (2,1), number 0 or 1, cycles 0 and 1.
class MipListingTest : public MipStatementsTest
{
protected:
    using Key = std::tuple<int, int, int, int>; // well x, well y, number, cycle

    void SetUp() override
    {
        for (int x : {1, 2})
            for (int y : {1, 2})
                for (int number : {0, 1})
                    for (int cycle : {0, 1}) {
                        const Location location = locationAt(x, y, number);
                        // The first four of the six samples are the key itself. Such small whole
                        // numbers are exact in float, so keysOf gets them back with a plain
                        // conversion to int.
                        const MipFrame frame = mipFrame(2, 3, {float(x), float(y), float(number), float(cycle)},
                                                        0.5 * cycle, location, cycle);
                        m_mips.insert(entryFor(frame, location, cycle));
                    }
    }

    /// The keys of the listed MIPs, read back from each image's own samples.
    std::multiset<Key> keysOf(const std::vector<MipEntry>& entries)
    {
        // A multiset, so that a MIP listed twice counts twice and fails the comparison. The order
        // of the rows is not checked.
        std::multiset<Key> keys;
        for (const MipEntry& entry : entries) {
            const float* s = entry.image.data();
            keys.emplace(int(s[0]), int(s[1]), int(s[2]), int(s[3]));
            EXPECT_EQ(entry.cycle, CycleId(int(s[3])));
            // Looks the measure point up in its own table, to prove that the location and cycle
            // listed with an image belong to that measure point.
            EXPECT_EQ(m_points.locate(entry.measurePointId), (std::pair{entry.locationId, entry.cycle}));
            EXPECT_EQ(entry.stdDev, mipStandardDeviation(entry.image));
        }
        return keys;
    }
};

TEST_F(MipListingTest, ForLocationsReturnsOnlyTheLocationsAsked)
{
    // The two locations differ in x, y and number. A query that matched each of these separately
    // would accept all eight locations and return 16 rows for the two cycles; matching them
    // together gives 4.
    LocationList locations;
    locations.push_back(locationAt(1, 1, 0));
    locations.push_back(locationAt(2, 2, 1));
    EXPECT_EQ(keysOf(entriesOf(*m_mips.forLocations(locations, {0, 1}))),
              (std::multiset<Key>{{1, 1, 0, 0}, {1, 1, 0, 1}, {2, 2, 1, 0}, {2, 2, 1, 1}}));
    EXPECT_EQ(keysOf(entriesOf(*m_mips.forLocations(locations, {1}))),
              (std::multiset<Key>{{1, 1, 0, 1}, {2, 2, 1, 1}}));
    // A cycle that no MIP has gives an empty list and no error.
    EXPECT_EQ(keysOf(entriesOf(*m_mips.forLocations(locations, {7}))), std::multiset<Key>{});
}

TEST_F(MipListingTest, EmptyListsGiveNoRows)
{
    LocationList locations;
    locations.push_back(locationAt(1, 1, 0));
    // An empty list means that nothing is asked for. Were it taken as no restriction, the query
    // would return stored MIPs.
    EXPECT_TRUE(entriesOf(*m_mips.forLocations(LocationList(), {0, 1})).empty());
    EXPECT_TRUE(entriesOf(*m_mips.forLocations(locations, {})).empty());
    EXPECT_TRUE(entriesOf(*m_mips.forLocations(LocationList(), {})).empty());
}

TEST_F(MipListingTest, AQueryKeepsTheLocationsItWasMadeWith)
{
    LocationList first;
    first.push_back(locationAt(1, 2, 0));
    // Made but not yet run: its rows are fetched in the loop below, after the second call.
    SegmentationQuery<MipEntry> query(*m_mips.forLocations(first, {0}));
    LocationList second;
    second.push_back(locationAt(2, 1, 1));
    // The result is dropped on purpose. The call matters only because it goes through the same
    // m_mips with another location and cycle, which must not change what the first query returns.
    m_mips.forLocations(second, {1});
    std::vector<MipEntry> rows;
    for (const MipEntry& entry : query)
        rows.push_back(entry);
    EXPECT_EQ(keysOf(rows), (std::multiset<Key>{{1, 2, 0, 0}}));
}

TEST_F(MipListingTest, AllListsEveryMipAsStored)
{
    const std::vector<MipEntry> all = entriesOf(*m_mips.all());
    EXPECT_EQ(all.size(), 16u);
    EXPECT_EQ(keysOf(all).size(), 16u);
    // Whichever MIP comes first will do, since the listing and load must give the same image and
    // deviation for it.
    const MipEntry& some = all.front();
    const MipEntry loaded = m_mips.load(some);
    expectSameImage(some.image, loaded.image);
    EXPECT_EQ(some.stdDev, loaded.stdDev);
}

} // namespace
} // namespace zv::storage::statement
