/*
 * Checks user groups of locations: creating, renaming, clearing and deleting them, finding the
 * group of a location, and listing each group with its locations. The listing carries the
 * locations of a group as one packed text, which locationsFromPackedText() turns back into
 * Location objects; the later tests feed that parser directly. Since numbers pass through text,
 * one test repeats the listing under a locale with a decimal comma. The other tests share a
 * fixture with its own database file, in which results 1 and 2 and locations 5 and 6 have to
 * exist.
 */
#include "ResultFixtures.h"
#include "sqlite3/statement/PackedLocations.h"
#include "sqlite3/statement/SegmentationGroups.h"

#include <record_store/GroupLocationEntry.h>
#include <record_store/SegmentationQuery.h>

#include <definitions/stage/Position.h>
#include <properties/ValidationError.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/ScopedEnv.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::entriesOf;
using test::ResultDetailsFile;

// The expected messages below spell these ids out as 1 and 2.
const ResultId PARENT(1);
const ResultId CHILD(2);

struct Place
{
    int wellX;
    int wellY;
    double offsetX;
    double offsetY;
    int number;
};

// Takes the expected places by value because it sorts them. A size mismatch ends only this
// function, not the calling test, and keeps the loop below within both lists.
void expectLocations(const LocationList& locations, std::vector<Place> expected)
{
    ASSERT_EQ(locations.size(), expected.size());
    std::vector<Place> actual;
    for (const Location& location : locations)
        actual.push_back({location.well().x().value(), location.well().y().value(),
                          location.centerOffset().coord(Axis::X).count(),
                          location.centerOffset().coord(Axis::Y).count(), location.numberWithinWell().value()});
    // The listing fixes no order of the locations within a group.
    const auto byNumber = [](const Place& a, const Place& b) { return a.number < b.number; };
    // Both sides are paired by their number within the well, so the places expected in one call
    // need different numbers.
    std::sort(actual.begin(), actual.end(), byNumber);
    std::sort(expected.begin(), expected.end(), byNumber);
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].wellX, expected[i].wellX);
        EXPECT_EQ(actual[i].wellY, expected[i].wellY);
        // The offsets are compared exactly, without a tolerance, so digits lost on the way through
        // the packed text fail the test.
        EXPECT_EQ(actual[i].offsetX, expected[i].offsetX);
        EXPECT_EQ(actual[i].offsetY, expected[i].offsetY);
        EXPECT_EQ(actual[i].number, expected[i].number);
    }
}

/// The process locale set to German (decimal comma) while it lives, built into a temporary folder
/// with the system's locale sources, as a GUI application would take it from the environment.
class CommaDecimalLocale
{
public:
    CommaDecimalLocale()
    {
        // LOCPATH already points into the folder here, since the members are set up before the
        // constructor body runs; setlocale() then finds the locale built in it.
        const auto outcome =
            zv::test::runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", (m_folder / "de_DE.UTF-8").string()});
        if (!outcome.exited || outcome.exitCode > 1) // 1: built with warnings
            throw std::runtime_error("localedef failed: " + outcome.output);
        // Copied into a string because the C library may overwrite the returned text on the next
        // setlocale() call.
        m_saved = std::setlocale(LC_ALL, nullptr);
        // A failed setlocale() leaves the locale as it was, so throwing here, which skips the
        // destructor, leaves nothing to restore.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
            throw std::runtime_error("cannot switch to the built locale");
    }
    // The locale is switched back first; the members then go in reverse order, the environment
    // variable before the folder it names.
    ~CommaDecimalLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

private:
    zv::test::TemporaryDir m_folder;
    // Has to stay below m_folder, whose path it uses.
    zv::test::ScopedEnv m_path{"LOCPATH", m_folder.path().string()};
    std::string m_saved;
};

class SegmentationGroupsTest : public ::testing::Test
{
protected:
    /// A group of result 1 with location 5 (already stored) and a new location 7.
    std::int64_t storedGroup()
    {
        // The well address, the offsets and the index are all non-zero and different from each
        // other, so swapped columns show up in the listing. The negative fifth value also has to
        // keep its sign and its six decimals.
        m_file.run("INSERT INTO location (id, well_address_x, well_address_y, offset_x, offset_y, index_in_well) "
                   "VALUES (7, 3, 4, 0.5, -0.000125, 2);");
        const std::int64_t id = m_groups.insertGroup("Treated", PARENT);
        m_groups.addLocationToGroup(id, LocationId(5));
        m_groups.addLocationToGroup(id, LocationId(7));
        return id;
    }

    void expectStoredGroupListed(std::int64_t id)
    {
        const std::vector<GroupLocationEntry> groups = entriesOf(*m_groups.groupsOfResult(PARENT));
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].id, id);
        EXPECT_EQ(groups[0].name, "Treated");
        // The first place is location 5 as the fixture file stores it, the second is location 7
        // from storedGroup().
        expectLocations(groups[0].locations, {{1, 0, 0.0001, 0.0, 1}, {3, 4, 0.5, -0.000125, 2}});
    }

    ResultDetailsFile m_file;
    SegmentationGroups m_groups{m_file.db()};
};

TEST_F(SegmentationGroupsTest, GroupIsListedWithItsLocations)
{
    const std::int64_t id = storedGroup();
    expectStoredGroupListed(id);
    EXPECT_EQ(m_groups.findGroup(PARENT, LocationId(7)), id);
    EXPECT_TRUE(entriesOf(*m_groups.groupsOfResult(CHILD)).empty());
    EXPECT_EQ(m_file.foreignKeyViolations(), "<none>");
}

TEST_F(SegmentationGroupsTest, ListingReadsTheSameUnderACommaDecimalLocale)
{
    const std::int64_t id = storedGroup();
    // Set only after the group is stored, so just the listing runs under the comma locale. It
    // lasts until the test ends, and its destructor restores the old one even when an assertion
    // returns early.
    const CommaDecimalLocale locale;
    // Proves that the locale is in force: with a decimal comma strtod() stops at the point and
    // gives 0. Without this check the test could pass under the normal locale and show nothing.
    ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << "the C library reads numbers with a decimal comma now";
    expectStoredGroupListed(id);
}

TEST_F(SegmentationGroupsTest, ClearedGroupIsNotListedButStays)
{
    const std::int64_t id = storedGroup();
    EXPECT_EQ(m_groups.clearGroupLocations(id), id);
    // A group without locations does not appear in the listing although its row is still there;
    // adding location 6 below brings it back under the same id.
    EXPECT_TRUE(entriesOf(*m_groups.groupsOfResult(PARENT)).empty());
    EXPECT_EQ(m_file.file().scalar("SELECT name FROM user_group;"), "Treated");

    m_groups.addLocationToGroup(id, LocationId(6));
    const auto groups = entriesOf(*m_groups.groupsOfResult(PARENT));
    ASSERT_EQ(groups.size(), 1u);
    expectLocations(groups[0].locations, {{0, 2, 0.0, 0.0, 2}});
}

TEST_F(SegmentationGroupsTest, DeletedGroupTakesItsRelationsNotItsLocations)
{
    const std::int64_t id = storedGroup();
    // A second group shows that the deletion is limited to the given id.
    const std::int64_t other = m_groups.insertGroup("Control", PARENT);
    m_groups.addLocationToGroup(other, LocationId(6));
    EXPECT_TRUE(m_groups.deleteGroup(id));
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) FROM user_group_location WHERE group_id = " + std::to_string(id)),
              "0");
    // Locations 5, 6 and 7 all remain: deleting a group removes its relations, not the places they
    // point to.
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) FROM location;"), "3");
    const auto groups = entriesOf(*m_groups.groupsOfResult(PARENT));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "Control");
    // Deleting or clearing a group that is not there changes nothing.
    EXPECT_TRUE(m_groups.deleteGroup(id));
    EXPECT_EQ(m_groups.clearGroupLocations(id), id);
    EXPECT_EQ(m_file.foreignKeyViolations(), "<none>");
}

TEST_F(SegmentationGroupsTest, RenameClashNamesTheGroupToRename)
{
    const std::int64_t first = m_groups.insertGroup("A", PARENT);
    const std::int64_t second = m_groups.insertGroup("B", PARENT);
    zv::test::expectLoggedThrow<RuntimeError>([&] { m_groups.renameGroup(second, "A"); },
                                              "Failed to update group name of group: " + std::to_string(second));
    EXPECT_EQ(m_groups.renameGroup(first, "C"), first);
    // The rename refused above succeeds once the first group has given up the name "A".
    EXPECT_EQ(m_groups.renameGroup(second, "A"), second);
    // Names are unique within a result only.
    EXPECT_NO_THROW(m_groups.insertGroup("A", CHILD));
}

TEST_F(SegmentationGroupsTest, RefusedWritesNameWhatTheyWereGiven)
{
    const std::int64_t id = m_groups.insertGroup("A", PARENT);
    m_groups.addLocationToGroup(id, LocationId(5));
    struct Case
    {
        const char* name;
        std::function<void()> write;
        std::string message;
    };
    // The calls run in order on one file, and each must leave it unchanged for the next. The last
    // case looks for location 5, which is in a group of result 1, and must not find it through
    // result 2.
    const Case cases[] = {
        {"same name in the result", [&] { m_groups.insertGroup("A", PARENT); },
         "Failed to insert group: A for result Id: 1"},
        {"result without a row", [&] { m_groups.insertGroup("A", ResultId(9)); },
         "Failed to insert group: A for result Id: 9"},
        {"location twice", [&] { m_groups.addLocationToGroup(id, LocationId(5)); },
         "Failed to create a relation between GroupId: " + std::to_string(id) + " and LocId: 5"},
        {"unknown location", [&] { m_groups.addLocationToGroup(id, LocationId(8)); },
         "Failed to create a relation between GroupId: " + std::to_string(id) + " and LocId: 8"},
        {"no group holds the location", [&] { m_groups.findGroup(PARENT, LocationId(6)); },
         "Failed to find a group for result: 1, location: 6"},
        {"group of another result", [&] { m_groups.findGroup(CHILD, LocationId(5)); },
         "Failed to find a group for result: 2, location: 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::expectLoggedThrow<RuntimeError>(c.write, c.message);
    }
    // Two groups of one result holding the same location: no single answer.
    const std::int64_t other = m_groups.insertGroup("B", PARENT);
    // The relation itself is accepted, so one location may be in two groups of a result; it is
    // findGroup() that then has no single answer.
    m_groups.addLocationToGroup(other, LocationId(5));
    zv::test::expectLoggedThrow<RuntimeError>([&] { m_groups.findGroup(PARENT, LocationId(5)); },
                                              "Failed to find a group for result: 1, location: 5");
}

TEST_F(SegmentationGroupsTest, ListingTakesTheResultWhenItsIterationBegins)
{
    const std::int64_t id = storedGroup();
    const std::int64_t child = m_groups.insertGroup("Child group", CHILD);
    m_groups.addLocationToGroup(child, LocationId(6));
    // Both listings are made before either is read, and each must still give the groups of its own
    // result.
    SegmentationQuery<GroupLocationEntry> ofParent(*m_groups.groupsOfResult(PARENT));
    SegmentationQuery<GroupLocationEntry> ofChild(*m_groups.groupsOfResult(CHILD));
    std::vector<std::int64_t> ids;
    for (const GroupLocationEntry& group : ofParent)
        ids.push_back(group.id);
    for (const GroupLocationEntry& group : ofChild)
        ids.push_back(group.id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{id, child}));
}

TEST(PackedLocationsTest, TextsAreReadAsTheListingWritesThem)
{
    expectLocations(locationsFromPackedText(""), {});
    // Locations are separated by "|" and their parts by ":", in the order id, well x, well y,
    // offset x, offset y and number. So "5:1:2:0.0001:0.0:1" is well (1, 2) with offsets 0.0001
    // and 0.0 and number 1. A space before a number is skipped, as in " -2.5".
    expectLocations(locationsFromPackedText("5:1:2:0.0001:0.0:1|6:3:4:1.0e-05: -2.5:2"),
                    {{1, 2, 0.0001, 0.0, 1}, {3, 4, 1.0e-05, -2.5, 2}});
    // The rest of a part after its number and parts after the sixth are not used.
    expectLocations(locationsFromPackedText(" 5:+1:2xyz:0:0:3:99"), {{1, 2, 0.0, 0.0, 3}});
}

TEST(PackedLocationsTest, MalformedTextsAreRefused)
{
    struct Case
    {
        const char* text;
        bool outOfRange; // else invalid argument
    };
    // Too few parts count as out of range, and a trailing "|" opens one more location with too few
    // parts. A part that does not start with a number is an invalid argument, even a seventh one
    // whose value is not used. Numbers that do not fit are out of range: 4294967296 is 2^32, too
    // large for a 32-bit int, and the id is checked too, as 1e300 and nan show.
    const Case cases[] = {
        {"5:1:2:0:0", true},       {"5:1:2:0:0:1|", true},
        {"5:1::0:0:1", false},     {"5:1:2:zero:0:1", false},
        {"5:1:2:1e999:0:1", true}, {"5:4294967296:2:0:0:1", true},
        {"1e300:1:2:0:0:1", true}, {"nan:1:2:0:0:1", true},
        {"5:1:2:0:0:1:x", false},  {"5|6", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.outOfRange)
            EXPECT_THROW(locationsFromPackedText(c.text), std::out_of_range);
        else
            EXPECT_THROW(locationsFromPackedText(c.text), std::invalid_argument);
    }
}

TEST(PackedLocationsTest, NumbersNoLocationCanHaveAreRefusedByTheLocation)
{
    // These texts parse without trouble, so the refusal comes from the location's own value checks
    // and has a different exception type: a negative well coordinate in the first two, the number
    // 1000 in the third.
    for (const char* text : {"5:1:-2:0:0:1", "5:-1:2:0:0:1", "5:1:2:0:0:1000"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(locationsFromPackedText(text), ValidationError);
    }
}

TEST(GroupLocationRecordTest, DefaultIsEmpty)
{
    const GroupLocationEntry entry;
    EXPECT_EQ(entry.id, 0);
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(entry.locations.size(), 0u);
}

} // namespace
} // namespace zv::storage::statement
