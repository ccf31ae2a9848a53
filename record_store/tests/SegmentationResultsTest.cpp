/*
 * Checks how segmentation results are stored, read, listed and deleted on a scratch result file.
 * Inserts go through SegmentationResults, and the stored text is compared with plain SQL before
 * the same row is read back as a ResultEntry, so an error made alike in writing and reading would
 * still be seen. Single lookups report a bad row as a RuntimeError naming the result, while a
 * listing lets the original exception out of the iteration. A last test fills the tables that
 * depend on a result and follows what a deletion takes along.
 */
#include "ResultRows.h"
#include "sqlite3/statement/SegmentationResults.h"

#include <record_store/SegmentationQuery.h>

#include <foundation/DateTime.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::ResultFile;
using zv::test::expectLoggedThrow;
using zv::test::LogCapture;
using zv::test::messageOf;

// Given in capitals with braces; the file holds the same value in lower case without braces.
const boost::uuids::uuid PROTOCOL_UUID = boost::uuids::string_generator()("{7A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}");

// Sets the optional fields as well, so that a column that is dropped or swapped on the way to the
// file and back shows as a difference. insertPlain() is the counterpart that leaves them out.
ResultEntry::Protocol fullProtocol()
{
    ResultEntry::Protocol protocol;
    protocol.uuid = PROTOCOL_UUID;
    protocol.name = "Cell counter";
    protocol.versionMajor = ProtocolVersion(3);
    protocol.versionMinor = ProtocolVersion(1);
    protocol.groupParamName = "group";
    protocol.paramName = "threshold";
    protocol.paramValue = "0.5";
    protocol.buildNumber = BuildNumber(42);
    protocol.protocolType = ProtocolType::Fluo;
    return protocol;
}

/// 2024-05-06 07:08:09.250 UTC: the fraction must not reach the file.
boost::local_time::local_date_time sampleDate()
{
    const boost::posix_time::ptime time(boost::gregorian::date(2024, 5, 6),
                                        boost::posix_time::time_duration(7, 8, 9) + boost::posix_time::millisec(250));
    // With an empty time zone pointer local_time() returns the UTC value unchanged, so the
    // expected texts do not depend on the machine's zone.
    return boost::local_time::local_date_time(time, boost::local_time::time_zone_ptr());
}

class ResultsTest : public ::testing::Test
{
protected:
    // Inserts a result with just the protocol's uuid, name and major version set, leaving minor
    // version, build number and type at their defaults. Names must differ between calls within a
    // test, since the file refuses a second result of the same name.
    ResultId insertPlain(const std::string& name, std::optional<ResultId> parent = std::nullopt)
    {
        ResultEntry::Protocol protocol;
        protocol.uuid = PROTOCOL_UUID;
        protocol.name = "Plain";
        protocol.versionMajor = ProtocolVersion(1);
        return m_results.insert(name, protocol, CycleRange{0, 4, 2}, sampleDate(), "Analysis",
                                VersionNumber(2, 0, 1, 7), parent, std::nullopt);
    }

    ResultFile m_file;
    // Must follow m_file, whose connection it uses from construction on.
    SegmentationResults m_results{m_file.db()};
};

TEST_F(ResultsTest, EveryColumnRoundTripsInItsStoredForm)
{
    const ResultId id = m_results.insert("Count run", fullProtocol(), CycleRange{2, 10, 4}, sampleDate(), "Analysis",
                                         VersionNumber(5, 6, 7, 8), std::nullopt, std::string(R"({"k": 1})"));
    // Same data again under another name, but with the first result as parent, so that both an
    // absent and a present parent are covered.
    const ResultId child = m_results.insert("Fluo run", fullProtocol(), CycleRange{2, 10, 4}, sampleDate(), "Analysis",
                                            VersionNumber(5, 6, 7, 8), id, std::nullopt);

    // quote() writes an absent value as NULL; without it the shell would print the same nothing
    // for NULL and for empty text. The date ends at the whole second, without the 250 milliseconds
    // of sampleDate().
    EXPECT_EQ(m_file.shell("SELECT protocol, protocol_version, protocol_version_minor, date, software_version, "
                           "build_number, quote(parent_id), segmentation_specific_params, protocol_type FROM "
                           "segmentation_result WHERE id = "
                           + std::to_string(id.value()) + ";"),
              "7a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9|3|1|2024-05-06 07:08:09|5.6.7.8|42|NULL|{\"k\": 1}|Fluo\n");

    const ResultEntry entry = m_results.get(id);
    EXPECT_EQ(entry.id, id);
    EXPECT_EQ(entry.name, "Count run");
    EXPECT_EQ(entry.protocol.uuid, PROTOCOL_UUID);
    EXPECT_EQ(entry.protocol.name, "Cell counter");
    EXPECT_EQ(entry.protocol.versionMajor, ProtocolVersion(3));
    EXPECT_EQ(entry.protocol.versionMinor, std::optional<ProtocolVersion>(ProtocolVersion(1)));
    EXPECT_EQ(entry.protocol.groupParamName, "group");
    EXPECT_EQ(entry.protocol.paramName, "threshold");
    EXPECT_EQ(entry.protocol.paramValue, "0.5");
    EXPECT_EQ(entry.protocol.buildNumber, BuildNumber(42));
    EXPECT_EQ(entry.protocol.protocolType, ProtocolType::Fluo);
    EXPECT_EQ(entry.cycleRange.first, 2);
    EXPECT_EQ(entry.cycleRange.last, 10);
    EXPECT_EQ(entry.cycleRange.stride, 4);
    // Reading gives back the whole second, so a date with a fraction does not compare equal to the
    // one that was inserted.
    EXPECT_EQ(boost::posix_time::to_simple_string(entry.date.local_time()), "2024-May-06 07:08:09");
    EXPECT_EQ(entry.softwareName, "Analysis");
    EXPECT_EQ(entry.softwareVersion, VersionNumber(5, 6, 7, 8));
    EXPECT_FALSE(entry.parentId.has_value());
    EXPECT_EQ(entry.specificParams, std::optional<std::string>(R"({"k": 1})"));

    EXPECT_EQ(m_results.get(child).parentId, std::optional<ResultId>(id));
}

TEST_F(ResultsTest, AbsentMinorVersionParentAndParametersStayAbsent)
{
    const ResultId id = insertPlain("plain");
    // The three optional columns hold real NULLs and not empty text, while the type is written as
    // MIP though insertPlain() does not set one.
    EXPECT_EQ(m_file.shell("SELECT quote(protocol_version_minor), quote(parent_id), "
                           "quote(segmentation_specific_params), protocol_type FROM segmentation_result;"),
              "NULL|NULL|NULL|MIP\n");
    const ResultEntry entry = m_results.get(id);
    EXPECT_FALSE(entry.protocol.versionMinor.has_value());
    EXPECT_FALSE(entry.parentId.has_value());
    EXPECT_FALSE(entry.specificParams.has_value());
    EXPECT_EQ(entry.protocol.protocolType, ProtocolType::MIP);
}

TEST_F(ResultsTest, CurrentDateAndVersionReadBackEqual)
{
    const auto now = currentDateTime();
    const ResultId id = m_results.insert("now", fullProtocol(), CycleRange{0, 0, 1}, now, "Analysis",
                                         VersionNumber::currentVersion, std::nullopt, std::nullopt);
    const std::string stored = m_file.scalar("SELECT date FROM segmentation_result;");
    // The stored form is 10 characters of date, one blank and 8 of time, 19 together, which puts
    // the blank at index 10.
    EXPECT_EQ(stored.size(), 19u) << stored;
    EXPECT_EQ(stored[10], ' ');
    const ResultEntry entry = m_results.get(id);
    EXPECT_EQ(entry.softwareVersion, VersionNumber::currentVersion);
    EXPECT_EQ(m_file.scalar("SELECT software_version FROM segmentation_result;"),
              VersionNumber::currentVersion.str(false));
    // Storing cuts the fraction off, so the two times may differ by less than a second;
    // total_seconds() drops that remainder and gives 0.
    EXPECT_EQ((now.local_time() - entry.date.local_time()).total_seconds(), 0);
}

TEST_F(ResultsTest, InsertFailuresAreReportedAndWriteNothing)
{
    insertPlain("taken");
    // The name is taken, which the table's unique constraint refuses.
    expectLoggedThrow<RuntimeError>([&] { insertPlain("taken"); }, "Failed to insert new segmentation result");
    // Parent 99 does not exist, so the foreign key refuses the row. The message is the same as for
    // a duplicate name.
    expectLoggedThrow<RuntimeError>([&] { insertPlain("orphan", ResultId(99)); },
                                    "Failed to insert new segmentation result");
    EXPECT_EQ(m_file.scalar("SELECT COUNT(*) FROM segmentation_result;"), "1");
}

TEST_F(ResultsTest, LatestIdOfAnEmptyFileLogsNoResultStored)
{
    LogCapture log;
    // Two things are expected here: the exception with its general message, and a separate error
    // line that gives the reason.
    expectLoggedThrow<RuntimeError>([&] { m_results.latestId(); }, "Failed to select the latest id");
    EXPECT_TRUE(log.contains(" No result stored", spdlog::level::err));
}

TEST_F(ResultsTest, LatestIdAndParentIdSucceedWithoutErrorLines)
{
    const ResultId first = insertPlain("first");
    const ResultId second = insertPlain("second", first);
    LogCapture log;
    EXPECT_EQ(m_results.latestId(), second);
    EXPECT_EQ(m_results.parentId(second), std::optional<ResultId>(first));
    // A known result without a parent gives an empty optional; an unknown result makes parentId()
    // throw, as the next test shows.
    EXPECT_EQ(m_results.parentId(first), std::nullopt);
    EXPECT_EQ(m_results.latestId(), second) << "the statement is reset after each use";
    // GoogleTest evaluates the streamed text only when the expectation fails, and then there is a
    // line, so front() is not called on an empty list.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().text;
}

TEST_F(ResultsTest, UnknownResultsAreReported)
{
    insertPlain("one");
    expectLoggedThrow<RuntimeError>([&] { m_results.get(ResultId(7)); }, "Failed to load result with id 7");
    expectLoggedThrow<RuntimeError>([&] { m_results.parentId(ResultId(7)); },
                                    "Failed to fetch parent resultId for result 7");
    // Deleting a result that does not exist counts as success, since the statement runs and merely
    // matches no row. The count below confirms that the other result stays.
    EXPECT_TRUE(m_results.remove(ResultId(7)));
    EXPECT_EQ(m_file.scalar("SELECT COUNT(*) FROM segmentation_result;"), "1");
}

TEST_F(ResultsTest, ListingGivesEveryResultAndAnUnknownTypeThrowsFromTheIteration)
{
    const ResultId a = insertPlain("a");
    const ResultId b = insertPlain("b", a);
    SegmentationQuery<ResultEntry> query(*m_results.all());
    std::vector<std::string> names;
    for (const ResultEntry& entry : query)
        names.push_back(entry.name + "=" + std::to_string(entry.id.value()));
    EXPECT_EQ(names, (std::vector<std::string>{"a=" + std::to_string(a.value()), "b=" + std::to_string(b.value())}));

    // Spoils the type of b alone, with a text that stands for no protocol type; row a stays
    // readable.
    m_file.run("UPDATE segmentation_result SET protocol_type = 'X' WHERE id = " + std::to_string(b.value()) + ";");
    SegmentationQuery<ResultEntry> broken(*m_results.all());
    // The listing does not wrap the error: the exception of the type lookup comes out of the loop
    // as it is. get() on the same row turns it into a RuntimeError with the result's id.
    EXPECT_EQ(messageOf<std::out_of_range>([&] {
                  for (const ResultEntry& entry : broken)
                      (void)entry;
              }),
              "bimap<>: invalid key");
    expectLoggedThrow<RuntimeError>([&] { m_results.get(b); },
                                    "Failed to load result with id " + std::to_string(b.value()));
}

TEST_F(ResultsTest, MalformedDatesAreRefusedAsRuntimeErrors)
{
    const ResultId id = insertPlain("dated");
    // One text with letters in the hour, one with month 13, and one whose seconds have twenty
    // digits and overflow a 64-bit integer. Each must end in the same kind of error, whichever
    // exception the parsing meets inside.
    for (const std::string& text : {std::string("2024-05-06 xx:08:09"), std::string("2024-13-06 07:08:09"),
                                    std::string("2024-05-06 07:08:99999999999999999999")}) {
        SCOPED_TRACE(text);
        // No WHERE clause is needed, as the file holds a single result.
        m_file.run("UPDATE segmentation_result SET date = '" + text + "';");
        SegmentationQuery<ResultEntry> query(*m_results.all());
        // A listing names the offending text, whereas get() below names the result that could not
        // be loaded.
        EXPECT_EQ(messageOf<std::runtime_error>([&] {
                      for (const ResultEntry& entry : query)
                          (void)entry;
                  }),
                  "Invalid date and time: " + text);
        expectLoggedThrow<RuntimeError>([&] { m_results.get(id); },
                                        "Failed to load result with id " + std::to_string(id.value()));
    }
}

/// One result with everything that hangs on it, rows of the groups not built here added by SQL.
TEST(ResultDeletionTest, DeletingAResultRemovesAllThatHangsOnItAndKeepsLocationsAndMips)
{
    ResultFile file;
    file.addLocation(1, 0, 0, 0);
    file.addMip(1, 1, 0);
    file.addMip(2, 1, 1);
    file.addResult(1);
    // Result 2 is a child of result 1 and has to go with it. Result 3 is unrelated and gets rows
    // in the same tables, so that a deletion reaching too far is noticed too.
    file.addResult(2, 1);
    file.addResult(3);
    for (int result : {1, 2, 3})
        file.addPopulation(result, 0);
    // Some rows hang on result 1 directly and others, such as the image export settings and the
    // channel response, on its child alone. The object row of result 2 points at mask 1 of result
    // 1, so the deletion also has to cope with a reference across the two results.
    file.run(R"(
        INSERT INTO colormap (id, colors) VALUES (1, '#ffffff');
        UPDATE population SET colormap_id = 1 WHERE result_id = 3;
        INSERT INTO mask (id, result_id, mip_id, population_id, width, height) VALUES (1, 1, 1, 0, 2, 3);
        INSERT INTO blob_mask (mask_id, data) VALUES (1, x'00');
        INSERT INTO mask (id, result_id, mip_id, population_id, width, height) VALUES (2, 3, 1, 0, 2, 3);
        INSERT INTO blob_mask (mask_id, data) VALUES (2, x'00');
        INSERT INTO mask_object (result_id, mask_id, population_id, object_index) VALUES (1, 1, 0, 1), (1, 1, 0, 2);
        INSERT INTO mask_object (result_id, mask_id, population_id, object_index) VALUES (2, 1, 0, 1);
        INSERT INTO mask_object (result_id, mask_id, population_id, object_index) VALUES (3, 2, 0, 1);
        INSERT INTO metric (id, name, unit, ascii_unit) VALUES (1, 'Area', 'um2', 'um2');
        INSERT INTO metric_value (result_id, mip_id, population_id, object_index, metric_id, value)
            VALUES (1, 1, 0, 1, 1, 2.5), (2, 2, 0, 1, 1, 3.5), (3, 1, 0, 1, 1, 4.5);
        INSERT INTO metric_per_well_value (result_id, mip_id, population_id, object_count, metric_id, mean)
            VALUES (1, 1, 0, 2, 1, 2.5), (3, 1, 0, 1, 1, 4.5);
        INSERT INTO event (result_id, loc_id, population_id, occurrence, text) VALUES (1, 1, 0, 0, 'split'), (3, 1, 0, 0, 'x');
        INSERT INTO metrics_export_settings (result_id, pop_id, metric_export_name) VALUES (1, 0, 'area'), (3, 0, 'a');
        INSERT INTO images_export_settings (result_id, pop_id) VALUES (2, 0), (3, 0);
        INSERT INTO bio_population_channels (result_id, population_id, channel_id, response) VALUES (2, 0, 1, 1), (3, 0, 1, 1);
        INSERT INTO user_group (id, name, result_id) VALUES (1, 'mine', 1), (2, 'other', 3);
        INSERT INTO user_group_location (group_id, loc_id) VALUES (1, 1), (2, 1);
    )");
    // The rows must be consistent before the deletion, or the same check at the end would say
    // nothing about it.
    ASSERT_EQ(file.foreignKeyProblems(), "");

    SegmentationResults results(file.db());
    EXPECT_TRUE(results.remove(ResultId(1)));

    // Pairs each table with the result whose rows may remain; rows of results 1 and 2 must be gone
    // from each of them.
    const std::vector<std::pair<std::string, std::string>> remaining = {
        {"segmentation_result", "3"},
        {"population", "3"},
        {"mask", "3"},
        {"blob_mask", "3"},
        {"mask_object", "3"},
        {"metric_value", "3"},
        {"metric_per_well_value", "3"},
        {"event", "3"},
        {"metrics_export_settings", "3"},
        {"images_export_settings", "3"},
        {"bio_population_channels", "3"},
        {"user_group", "3"},
    };
    for (const auto& [table, result] : remaining) {
        SCOPED_TRACE(table);
        // Most of these tables carry a result_id. The result table is asked for its own id, and
        // blob_mask reaches the result through its mask; a blob whose mask is gone would give NULL
        // there, an extra empty line that fails the comparison.
        const std::string column = table == "segmentation_result" ? "id"
                                   : table == "blob_mask"         ? "(SELECT result_id FROM mask WHERE id = mask_id)"
                                                                  : "result_id";
        EXPECT_EQ(file.shell("SELECT DISTINCT " + column + " FROM " + table + ";"), result + "\n");
    }
    // This table knows the result only through its group: group 1 belonged to result 1, so the
    // entry of group 2 is the one left.
    EXPECT_EQ(file.scalar("SELECT group_id FROM user_group_location;"), "2");
    // Locations, measure points, images and colormaps do not belong to a result, so their counts
    // are the same as before the deletion.
    EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM location;"), "1");
    EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM measure_point;"), "2");
    EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM mip;"), "2");
    EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM blob_mip;"), "2");
    EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM colormap;"), "1");
    EXPECT_EQ(file.foreignKeyProblems(), "");
}

} // namespace
} // namespace zv::storage::statement
