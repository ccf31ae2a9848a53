/*
 * Inserts export settings for the populations of a result and reads them back, from one table for
 * metrics and one for images. Both statement groups work on the database of the same details file,
 * so rows written by raw SQL are seen by the groups, and rows written by the groups are seen by
 * the shell queries. Reads go through query, whose rows entriesOf gathers into a vector to compare
 * with expected entries. The last test needs no file and looks at default-constructed entries
 * alone.
 */
#include "ResultFixtures.h"
#include "sqlite3/statement/SegmentationExportImageSettings.h"
#include "sqlite3/statement/SegmentationExportMetricsSettings.h"

#include <record_store/ExportSettingsEntries.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::entriesOf;
using test::ResultDetailsFile;

const ResultId PARENT(1);
const PopulationId CELLS(3);

class ExportSettingsTest : public ::testing::Test
{
protected:
    // Gives the metrics table as the shell prints it, one line per row in ROWID order with columns
    // split by a bar. quote() makes SQL NULL appear as the word NULL instead of an empty column.
    std::string metricsRows() const
    {
        return m_file.file().shell("SELECT result_id, pop_id, quote(filtering_result_id), quote(filtering_pop_id), "
                                   "metric_export_name, compute_count, export_single_metrics, export_fov_metrics FROM "
                                   "metrics_export_settings ORDER BY ROWID;");
    }

    // Must stay ahead of the two statement groups: members are initialised in declaration order
    // and both groups take their connection from it. Destruction runs backwards, so the groups go
    // before the file.
    ResultDetailsFile m_file;
    SegmentationExportMetricsSettings m_metrics{m_file.db()};
    SegmentationExportImageSettings m_images{m_file.db()};
};

TEST_F(ExportSettingsTest, ExportNameBecomesAValidFileNameWithAWarning)
{
    zv::test::LogCapture log;
    m_metrics.insert(PARENT, CELLS, std::nullopt, std::nullopt, "Area/Volume: ratio", true, false, true);
    // The slash and the colon each become one underscore while the space stays, and the warning
    // quotes the name before and after.
    EXPECT_TRUE(log.contains("invalid metric export name detected Area/Volume: ratio. Automatically replaced by "
                             "Area_Volume_ ratio",
                             spdlog::level::warn));
    EXPECT_EQ(metricsRows(), "1|3|NULL|NULL|Area_Volume_ ratio|1|0|1\n");

    // Drops the first insert's warning, so that the check below speaks of the second name alone.
    log.clear();
    // Spaces and parentheses are kept as they are. Population 0 is an ordinary id, and it keeps
    // this row apart from the one stored for population 3.
    m_metrics.insert(PARENT, PopulationId(0), std::nullopt, std::nullopt, "Plain name (um)", false, true, false);
    EXPECT_FALSE(log.contains("invalid metric export name"));
    const auto read = entriesOf(*m_metrics.query(PARENT, PopulationId(0)));
    EXPECT_EQ(read,
              (std::vector<MetricsExportSettingsEntry>{{0, std::nullopt, "Plain name (um)", false, true, false}}));
    EXPECT_EQ(m_file.foreignKeyViolations(), "<none>");
}

TEST_F(ExportSettingsTest, FilteringIsStoredOnlyWhenBothIdsAreSet)
{
    // The two ids go to insert as given; expected is the pair an entry must show on reading, and
    // storedColumns is the same pair as the shell prints it.
    struct Case
    {
        const char* name;
        std::optional<std::int64_t> filteringResult;
        std::optional<std::int64_t> filteringPopulation;
        ExportFiltering expected;
        const char* storedColumns;
    };
    const Case cases[] = {
        {"both", 2, 3, std::make_pair(std::int64_t(2), std::int64_t(3)), "2|3\n"},
        {"result only", 2, std::nullopt, std::nullopt, "NULL|NULL\n"},
        {"population only", std::nullopt, 3, std::nullopt, "NULL|NULL\n"},
        {"neither", std::nullopt, std::nullopt, std::nullopt, "NULL|NULL\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty tables, because the selects below have no WHERE clause and
        // must see a single row.
        m_file.run("DELETE FROM metrics_export_settings; DELETE FROM images_export_settings;");
        m_metrics.insert(PARENT, CELLS, c.filteringResult, c.filteringPopulation, "Cells", true, true, true);
        EXPECT_TRUE(m_images.insert(PARENT, CELLS, c.filteringResult, c.filteringPopulation, true, false, true));
        // The raw columns are checked besides the entries: a half pair that reached the table
        // would also be read as no filtering, so the entries alone could not show that insert had
        // dropped it.
        for (const char* table : {"metrics_export_settings", "images_export_settings"})
            EXPECT_EQ(
                m_file.file().shell(std::string("SELECT quote(filtering_result_id), quote(filtering_pop_id) FROM ")
                                    + table + ";"),
                c.storedColumns);
        const auto metrics = entriesOf(*m_metrics.query(PARENT, CELLS));
        // Stops here on a wrong row count, before metrics[0] could index an empty vector.
        ASSERT_EQ(metrics.size(), 1u);
        EXPECT_EQ(metrics[0].filtering, c.expected);
        const auto images = entriesOf(*m_images.query(PARENT, CELLS));
        EXPECT_EQ(images, (std::vector<ImageExportSettingsEntry>{{3, c.expected, true, false, true}}));
    }
    EXPECT_EQ(m_file.foreignKeyViolations(), "<none>");
}

TEST_F(ExportSettingsTest, RowsAreReadAsStored)
{
    // Written by older software or by hand: half a filtering pair, flags other than 0 and 1.
    m_file.run("INSERT INTO metrics_export_settings VALUES (1, 3, 2, NULL, 'Half', 2, 0, -1);"
               "INSERT INTO images_export_settings VALUES (1, 3, NULL, 3, 2, 0, 7);");
    // Raw SQL goes round insert, which would have dropped the half pair. On reading, a pair with
    // one NULL counts as no filtering, and the flags 2, -1 and 7 become true while 0 becomes
    // false.
    EXPECT_EQ(entriesOf(*m_metrics.query(PARENT, CELLS)),
              (std::vector<MetricsExportSettingsEntry>{{3, std::nullopt, "Half", true, false, true}}));
    EXPECT_EQ(entriesOf(*m_images.query(PARENT, CELLS)),
              (std::vector<ImageExportSettingsEntry>{{3, std::nullopt, true, false, true}}));
}

// A second insert for the same result and population adds a row instead of replacing the first,
// and the two come back in the order of insertion. Neither row shows up under another population
// or in the image settings.
TEST_F(ExportSettingsTest, PopulationCanHoldSeveralRows)
{
    m_metrics.insert(PARENT, CELLS, std::nullopt, std::nullopt, "Cells", true, true, true);
    m_metrics.insert(PARENT, CELLS, 2, 3, "Cells in Bio", false, true, false);
    const auto read = entriesOf(*m_metrics.query(PARENT, CELLS));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].metricExportName, "Cells in Bio");
    EXPECT_TRUE(entriesOf(*m_metrics.query(PARENT, PopulationId(0))).empty());
    EXPECT_TRUE(entriesOf(*m_images.query(PARENT, CELLS)).empty());
}

// An insert is refused both when the population that owns the settings is missing and when the
// filtering pair names a missing one. The message gives the owning result, even if the filtering
// pair is at fault.
TEST_F(ExportSettingsTest, SettingsOfAMissingPopulationAreRefused)
{
    zv::test::expectLoggedThrow<RuntimeError>(
        [&] { m_metrics.insert(PARENT, PopulationId(9), std::nullopt, std::nullopt, "x", true, true, true); },
        "Failed to insert new Population Settings for result 1");
    zv::test::expectLoggedThrow<RuntimeError>([&] { m_metrics.insert(PARENT, CELLS, 2, 9, "x", true, true, true); },
                                              "Failed to insert new Population Settings for result 1");
    zv::test::expectLoggedThrow<RuntimeError>(
        [&] { m_images.insert(ResultId(4), CELLS, std::nullopt, std::nullopt, true, true, true); },
        "Failed to insert new export images settings for result 4");
    // Population 0 is accepted under result 1 in the first test, yet result 3 with population 0 is
    // refused: a filtering population has to exist under the filtering result given with it.
    zv::test::expectLoggedThrow<RuntimeError>([&] { m_images.insert(PARENT, CELLS, 3, 0, true, true, true); },
                                              "Failed to insert new export images settings for result 1");
    // The refused inserts must leave no row behind in either table.
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) FROM metrics_export_settings;"), "0");
    EXPECT_EQ(m_file.file().scalar("SELECT COUNT(*) FROM images_export_settings;"), "0");
}

// The population id starts at 0, which is also a usable id, so a default entry can't be recognised
// by its id.
TEST(ExportSettingsRecordTest, DefaultHasNoFilteringAndFalseFlags)
{
    EXPECT_EQ(MetricsExportSettingsEntry{}, (MetricsExportSettingsEntry{0, std::nullopt, "", false, false, false}));
    EXPECT_EQ(ImageExportSettingsEntry{}, (ImageExportSettingsEntry{0, std::nullopt, false, false, false}));
}

} // namespace
} // namespace zv::storage::statement
