/*
 * Runs the location and measure-point statement classes against an acquisition file and reads the
 * tables back with plain SQL, so that a statement's answer is checked against the rows themselves.
 * GoogleTest builds a new fixture for each test, and the tests rely on this by writing row ids as
 * literals that start at 1. The base fixture holds the file and the location statements. One
 * derived fixture adds MIPs, results and masks for the listing queries, and the other adds the
 * measure-point statements. A lookup that misses throws, and the tests also check the level at
 * which the miss is logged, because some callers expect to miss.
 */
#include "AcquisitionFile.h"
#include "sqlite3/statement/SegmentationLocations.h"
#include "sqlite3/statement/SegmentationMeasurePoint.h"

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::AcquisitionFile;
using test::entriesOf;
using zv::test::expectLoggedThrow;
using zv::test::LogCapture;

/// Well x, well y and number within well of a location.
using Address = std::tuple<int, int, int>;

// Leaves out the center offset and the name, so two locations that differ only in these count as
// equal in the comparisons below.
Address addressOf(const Location& location)
{
    return {location.well().x().value(), location.well().y().value(), location.numberWithinWell().value()};
}

// Keeps the order of infos, so comparing the returned vector with a literal also checks the order
// of the rows.
std::vector<Address> addressesOf(const std::vector<LocationInfo>& infos)
{
    std::vector<Address> addresses;
    for (const LocationInfo& info : infos)
        addresses.push_back(addressOf(info.location));
    return addresses;
}

// A multiset ignores the order of the rows but counts repeats: a query that returned the same
// cycle and location twice would not equal an expectation that lists the pair once.
std::multiset<std::pair<long long, Address>> pairsOf(const std::vector<CycleLocation>& entries)
{
    std::multiset<std::pair<long long, Address>> pairs;
    for (const auto& [cycle, location] : entries)
        pairs.emplace(cycle, addressOf(location));
    return pairs;
}

/// No line at error level or above mentions fragment.
void expectNoErrorLine(const LogCapture& log, const std::string& fragment)
{
    // Passes when no captured line matches, so it shows only the absence of errors. That a line
    // was written at all is checked by the expectLoggedThrow calls beside it.
    for (const LogCapture::Line& line : log.matching(fragment))
        EXPECT_LT(line.level, spdlog::level::err) << line.text;
}

class LocationStatementsTest : public ::testing::Test
{
protected:
    // Must stay declared before m_locations, whose initializer calls m_file.db(). Members are
    // built in declaration order and destroyed in reverse, so the file also outlives the
    // statements that use its database.
    AcquisitionFile m_file;
    SegmentationLocations m_locations{m_file.db()};
};

TEST_F(LocationStatementsTest, LocationIsStoredInItsColumnsAndRebuiltWithoutDepth)
{
    // The depth of 2e-5 is not zero on purpose for the check below: only then does reading back
    // 0.0 show that the depth was dropped rather than stored.
    const Location location(WellAddress(2, 3, "C4"), Position(Distance(1e-4), Distance(-5e-5), Distance(2e-5)), 1,
                            "location", "Location");
    // The insert takes the x and y offsets alone, so the depth has no way into the row.
    const LocationId id = m_locations.insertLocation(
        location.well().x().value(), location.well().y().value(), location.centerOffset().coord(Axis::X).count(),
        location.centerOffset().coord(Axis::Y).count(), location.numberWithinWell().value());
    EXPECT_EQ(id, LocationId(1));
    EXPECT_EQ(m_file.scalar("SELECT well_address_x || ',' || well_address_y || ',' || index_in_well FROM location;"),
              "2,3,1");
    // SQLite does the comparison on the stored numbers and answers 1 for true, which avoids
    // depending on how a floating-point number is printed as text.
    EXPECT_EQ(m_file.scalar("SELECT offset_x = 0.0001 AND offset_y = -5e-05 FROM location;"), "1");

    // Both lookups have to rebuild the same record, so one set of checks runs over the two of
    // them.
    for (const LocationInfo& info : {m_locations.locationByAddress(2, 3, 1), m_locations.locationById(id)}) {
        EXPECT_EQ(info.locationId, id);
        EXPECT_EQ(addressOf(info.location), (Address{2, 3, 1}));
        // Exact equality is intended: SQLite keeps a REAL as an 8-byte double, so the value comes
        // back without rounding.
        EXPECT_EQ(info.location.centerOffset().coord(Axis::X).count(), 1e-4);
        EXPECT_EQ(info.location.centerOffset().coord(Axis::Y).count(), -5e-5);
        EXPECT_EQ(info.location.centerOffset().coord(Axis::Z).count(), 0.0);
        EXPECT_EQ(info.location.name(), "location");
    }
}

TEST_F(LocationStatementsTest, SecondInsertOfAnAddressFailsWithItsOffsetsInTheMessage)
{
    m_locations.insertLocation(2, 3, 1e-4, -5e-5, 1);
    // The key that collides is the address (2,3,1). The last insert of this test keeps the well
    // and the offsets and changes only the number to 2, and it succeeds. Its id is 2, so the
    // refused insert used up no id.
    expectLoggedThrow<RuntimeError>(
        [&] { m_locations.insertLocation(2, 3, 1e-4, -5e-5, 1); },
        "Failed to insert location with wellAddress: [2,3], offsets: 0.0001,-5e-05] and index in well: 1");
    EXPECT_EQ(m_file.scalar("SELECT count(*) FROM location;"), "1");
    // Another number in the same well is another location.
    EXPECT_EQ(m_locations.insertLocation(2, 3, 1e-4, -5e-5, 2), LocationId(2));
}

// A miss by address is an ordinary event for code that looks a location up before inserting it, so
// it throws but is logged at debug level. A miss by id keeps the default level that
// expectLoggedThrow expects.
TEST_F(LocationStatementsTest, LookupMissIsLoggedAtDebugLevelOnly)
{
    m_locations.insertLocation(2, 3, 0.0, 0.0, 1);
    // Created after the insert, so that the capture covers the lookups only.
    LogCapture log;
    expectLoggedThrow<RuntimeError>([&] { m_locations.locationByAddress(2, 3, 7); },
                                    "Failed to load result with address: 2, 3, 7", spdlog::level::debug);
    expectNoErrorLine(log, "Failed to load result with address");
    // The statement is reusable after a miss.
    EXPECT_EQ(m_locations.locationByAddress(2, 3, 1).locationId, LocationId(1));
    // A miss by id is an error: nothing looks a location up by id expecting to miss.
    expectLoggedThrow<RuntimeError>([&] { m_locations.locationById(LocationId(9)); },
                                    "Failed to load result with id 9");
}

// Listing an empty table, or asking for a result that does not exist, gives an empty sequence and
// no exception.
TEST_F(LocationStatementsTest, EmptyFileListsNothing)
{
    EXPECT_TRUE(entriesOf(*m_locations.allLocations()).empty());
    EXPECT_TRUE(entriesOf(*m_locations.locationsOfResult(ResultId(1))).empty());
    EXPECT_TRUE(entriesOf(*m_locations.cyclesAndLocations()).empty());
    EXPECT_TRUE(entriesOf(*m_locations.cyclesAndLocationsOfResult(ResultId(1))).empty());
    // Reads the record without stepping to a row first. It holds the default values, id 0 and an
    // invalid well coordinate, which cannot be mistaken for a stored location because ids start at
    // 1 here.
    const LocationInfo initial = m_locations.allLocations()->current();
    EXPECT_EQ(initial.locationId, LocationId(0));
    EXPECT_EQ(initial.location.well().x().value(), WellAddress::INVALID_COORD);
}

/// Locations (1,2,2), (1,2,1), (0,5,1) and (4,4,0); MIPs at A = (1,2,2) cycles 0 and 1, B = (1,2,1) cycle 0
/// and C = (0,5,1) cycle 3; result 1 has two masks (two populations) on A cycle 0 and one on A cycle 1;
/// result 2 has a mask on B only. (4,4,0) has no MIP.
class LocationProvidersTest : public LocationStatementsTest
{
protected:
    void SetUp() override
    {
        // The ids follow the order of insertion: a is 1, b is 2, c is 3 and the location at
        // (4,4,0) is 4. This order differs from the address order, so a listing that merely
        // followed the ids would fail the order test.
        const LocationId a = m_locations.insertLocation(1, 2, 0.0, 0.0, 2);
        const LocationId b = m_locations.insertLocation(1, 2, 0.0, 0.0, 1);
        const LocationId c = m_locations.insertLocation(0, 5, 0.0, 0.0, 1);
        m_locations.insertLocation(4, 4, 0.0, 0.0, 0);
        SegmentationMeasurePoint points(m_file.db());
        // Creates the measure point first because the mip row refers to it. The id is returned as
        // text since it is pasted into further SQL, and max(id) is the row just added because ids
        // grow with each insert into this fresh table.
        const auto mip = [&](LocationId location, int cycle) {
            const auto point = points.insert(location, CycleId(cycle));
            m_file.run("INSERT INTO mip (measure_point_id, elapsed, std_dev) VALUES (" + std::to_string(point)
                       + ", 0, 0.0);");
            return m_file.scalar("SELECT max(id) FROM mip;");
        };
        const std::string a0 = mip(a, 0), a1 = mip(a, 1), b0 = mip(b, 0);
        mip(c, 3);
        // Rows go in from parent to child: a result, then its populations, then the masks that
        // refer to both. Each result has its own populations 0 and 1, so a population id
        // identifies a row only together with the result id.
        for (const char* result : {"1", "2"})
            m_file.run(std::string("INSERT INTO segmentation_result (id, name, protocol, protocol_name, "
                                   "protocol_version, cycle_first, cycle_last, cycle_stride, date, software_name, "
                                   "software_version) VALUES (")
                       + result + ", 'result " + result
                       + "', '00000000-0000-0000-0000-000000000001', 'p', 1, 0, 3, 1, '2023-05-04 13:02:01', 's', "
                         "'1');"
                         "INSERT INTO population (id, name, result_id) VALUES (0, 'cells', "
                       + result + "), (1, 'nuclei', " + result + ");");
        const auto mask = [&](const char* result, const std::string& mipId, const char* population) {
            m_file.run(std::string("INSERT INTO mask (result_id, mip_id, population_id, width, height) VALUES (")
                       + result + ", " + mipId + ", " + population + ", 2, 2);");
        };
        // Two masks on the same MIP make a join over masks yield A at cycle 0 twice for result 1.
        // The joined rows are A/0, A/0 and A/1, which is what the "once" tests need in order to
        // notice a missing removal of duplicates.
        mask("1", a0, "0");
        mask("1", a0, "1");
        mask("1", a1, "0");
        mask("2", b0, "0");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on
        // inconsistent rows.
        ASSERT_EQ(m_file.foreignKeyProblems(), "");
    }
};

TEST_F(LocationProvidersTest, AllLocationsComeInAddressOrder)
{
    // Sorted by well x, then well y, then number. The two locations in well (1,2) were inserted
    // with number 2 first and come back with number 1 first.
    EXPECT_EQ(addressesOf(entriesOf(*m_locations.allLocations())),
              (std::vector<Address>{{0, 5, 1}, {1, 2, 1}, {1, 2, 2}, {4, 4, 0}}));
    const std::vector<LocationInfo> all = entriesOf(*m_locations.allLocations());
    // The ids show that each record carries its own row id and not its position: (0,5,1) is listed
    // first but was inserted third, and (1,2,2) is listed third but was inserted first.
    EXPECT_EQ(all[0].locationId, LocationId(3));
    EXPECT_EQ(all[2].locationId, LocationId(1));
}

TEST_F(LocationProvidersTest, LocationsOfAResultAreThoseWithItsMasksEachOnce)
{
    // Result 1 has three masks, all at A, and still yields a single entry.
    EXPECT_EQ(addressesOf(entriesOf(*m_locations.locationsOfResult(ResultId(1)))), (std::vector<Address>{{1, 2, 2}}));
    EXPECT_EQ(addressesOf(entriesOf(*m_locations.locationsOfResult(ResultId(2)))), (std::vector<Address>{{1, 2, 1}}));
    EXPECT_TRUE(entriesOf(*m_locations.locationsOfResult(ResultId(3))).empty());
}

TEST_F(LocationProvidersTest, CyclesWithMipsGiveOnePairPerMip)
{
    // Masks play no part in this form: C at cycle 3 is listed although no mask refers to it. The
    // location (4,4,0) is absent because it has no MIP.
    EXPECT_EQ(
        pairsOf(entriesOf(*m_locations.cyclesAndLocations())),
        (std::multiset<std::pair<long long, Address>>{{0, {1, 2, 2}}, {1, {1, 2, 2}}, {0, {1, 2, 1}}, {3, {0, 5, 1}}}));
}

TEST_F(LocationProvidersTest, CyclesOfAResultGiveEachPairOnce)
{
    const auto entries = entriesOf(*m_locations.cyclesAndLocationsOfResult(ResultId(1)));
    // Cycle 0 appears once although two masks, one per population, lie on that MIP. Cycle 1 stays
    // a separate entry because the pair, not the location alone, has to be unique.
    EXPECT_EQ(pairsOf(entries), (std::multiset<std::pair<long long, Address>>{{0, {1, 2, 2}}, {1, {1, 2, 2}}}));
    EXPECT_EQ(pairsOf(entriesOf(*m_locations.cyclesAndLocationsOfResult(ResultId(2)))),
              (std::multiset<std::pair<long long, Address>>{{0, {1, 2, 1}}}));
}

TEST_F(LocationProvidersTest, QueryKeepsTheResultItWasMadeWith)
{
    // Both queries exist before either is read. If making the second one changed the parameter of
    // the first, the first loop would return (1,2,1) instead of (1,2,2).
    SegmentationQuery<LocationInfo> first(*m_locations.locationsOfResult(ResultId(1)));
    SegmentationQuery<LocationInfo> second(*m_locations.locationsOfResult(ResultId(2)));
    std::vector<Address> rows;
    for (const LocationInfo& info : first)
        rows.push_back(addressOf(info.location));
    EXPECT_EQ(rows, (std::vector<Address>{{1, 2, 2}}));
    rows.clear();
    for (const LocationInfo& info : second)
        rows.push_back(addressOf(info.location));
    EXPECT_EQ(rows, (std::vector<Address>{{1, 2, 1}}));
}

class MeasurePointTest : public LocationStatementsTest
{
protected:
    /// The location's row, inserted when the lookup misses, as the write transaction does.
    LocationId locationOf(int x, int y, int number)
    {
        // The exception is the normal path for a new address, so a first call inserts and later
        // calls with the same address return the same id. The offsets are zero in rows made this
        // way.
        try {
            return m_locations.locationByAddress(x, y, number).locationId;
        } catch (const RuntimeError&) {
            return m_locations.insertLocation(x, y, 0.0, 0.0, number);
        }
    }

    SegmentationMeasurePoint m_points{m_file.db()};
};

TEST_F(MeasurePointTest, InsertFindAndLocate)
{
    // The id 3 is set by hand so that location ids differ from the measure-point ids 1 and 2.
    // Returning one in place of the other would then fail the checks.
    m_file.run("INSERT INTO location (id, well_address_x, well_address_y, offset_x, offset_y, index_in_well) "
               "VALUES (3, 0, 0, 0.0, 0.0, 0);");
    EXPECT_EQ(m_points.insert(LocationId(3), CycleId(0)), 1);
    EXPECT_EQ(m_points.insert(LocationId(3), CycleId(1)), 2);
    EXPECT_EQ(m_points.find(LocationId(3), CycleId(1)), 2);
    EXPECT_EQ(m_points.find(LocationId(3), CycleId(0)), 1);
    EXPECT_EQ(m_points.locate(2), (std::pair{LocationId(3), CycleId(1)}));

    // Both find and locate throw on a miss, and both log it at debug level, as the location lookup
    // by address does.
    LogCapture log;
    expectLoggedThrow<RuntimeError>([&] { m_points.find(LocationId(3), CycleId(2)); },
                                    "Failed to retrieve measure point with loc: 3 and cycle: 2", spdlog::level::debug);
    expectLoggedThrow<RuntimeError>([&] { m_points.locate(9); }, "Failed to retrieve measure point with id: 9",
                                    spdlog::level::debug);
    expectNoErrorLine(log, "Failed to retrieve measure point");
}

// Lookup reports a miss as an empty optional and writes no log line, for an unknown cycle as well
// as for a location id without a row. Code that expects misses can use it without the exception
// and the debug line of find.
TEST_F(MeasurePointTest, LookupAnswersWithoutALogLine)
{
    const LocationId location = locationOf(2, 1, 0);
    const std::int64_t point = m_points.insert(location, CycleId(4));
    LogCapture log;
    EXPECT_EQ(m_points.lookup(location, CycleId(4)), point);
    EXPECT_EQ(m_points.lookup(location, CycleId(5)), std::nullopt);
    EXPECT_EQ(m_points.lookup(LocationId(42), CycleId(4)), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MeasurePointTest, InsertOfAStoredPairOrOfAMissingLocationFails)
{
    const LocationId location = locationOf(1, 1, 0);
    m_points.insert(location, CycleId(1));
    // A snapshot of the whole table, so that the later comparison would notice a changed row as
    // well as an added one.
    const std::string before = m_file.shell("SELECT id, loc_id, cycle FROM measure_point;");
    expectLoggedThrow<RuntimeError>([&] { m_points.insert(location, CycleId(1)); },
                                    "Failed to insert new measure point.");
    // Location 42 has no row, so this insert breaks the reference to the location, while the one
    // above repeats a stored pair. Both end in the same message.
    expectLoggedThrow<RuntimeError>([&] { m_points.insert(LocationId(42), CycleId(0)); },
                                    "Failed to insert new measure point.");
    EXPECT_EQ(m_file.shell("SELECT id, loc_id, cycle FROM measure_point;"), before);
    EXPECT_EQ(m_file.foreignKeyProblems(), "");
}

TEST_F(MeasurePointTest, OneLocationAtTwoCyclesIsOneLocationRowAndTwoMeasurePoints)
{
    // The first pass inserts the location and measure point 1, the second finds the location and
    // inserts measure point 2 for cycle 5, and the third finds both and inserts nothing.
    for (int cycle : {4, 5, 4}) {
        const LocationId location = locationOf(2, 3, 1);
        try {
            m_points.find(location, CycleId(cycle));
        } catch (const RuntimeError&) {
            m_points.insert(location, CycleId(cycle));
        }
    }
    EXPECT_EQ(m_file.shell("SELECT id, well_address_x, well_address_y, index_in_well FROM location;"), "1|2|3|1\n");
    EXPECT_EQ(m_file.shell("SELECT id, loc_id, cycle FROM measure_point ORDER BY id;"), "1|1|4\n2|1|5\n");
}

TEST_F(MeasurePointTest, DeletingALocationDeletesItsMeasurePoints)
{
    const LocationId kept = locationOf(0, 0, 0);
    const LocationId dropped = locationOf(0, 0, 1);
    m_points.insert(kept, CycleId(0));
    m_points.insert(dropped, CycleId(0));
    m_points.insert(dropped, CycleId(1));
    // Deletes with plain SQL, so the removal of the measure points has to come from the schema.
    // SQLite carries out such cascades only on a connection with foreign keys enabled.
    m_file.run("DELETE FROM location WHERE id = " + std::to_string(dropped.value()) + ";");
    EXPECT_EQ(m_file.shell("SELECT loc_id, cycle FROM measure_point;"), std::to_string(kept.value()) + "|0\n");
}

} // namespace
} // namespace zv::storage::statement
