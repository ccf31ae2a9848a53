/*
 * Fixes how a segmentation file's schema is recognised, created and upgraded. A schema is
 * identified by a hash of its normalised text, and migrate() picks its steps by that hash. For an
 * older file it works on a copy beside the file, puts the result in the file's place and returns
 * true, so tests open the path again to see it; new and in-memory databases are changed in place
 * and give false. Unknown schemas, failing steps and a killed process must leave the original
 * bytes untouched. Further tests cover the version rows and the constraints of the newest schema.
 */
#include "SchemaFixtures.h"
#include "ScratchDatabase.h"
#include "sqlite3/statement/SchemaScripts.h"
#include "sqlite3/statement/SegmentationSchema.h"

#include <record_store/WrongFileVersion.h>

#include <definitions/fluo/FluoChannel.h>

#include <foundation/VersionNumber.h>
#include <logging/Logger.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::storage::statement {
namespace {

using test::olderVersionRow;
using test::ScratchDatabase;
using test::VERSION_ROWS;
using test::versionSevenScript;
using zv::test::LogCapture;

// Hashes of three known schemas. Log lines and version rows show the same values in decimal:
// V7_HASH is 824264330122241355, V8_HASH is 9355012249587597696 and NEWEST_HASH is
// 5130190834595382015.
constexpr std::uint64_t V7_HASH = 0x0B70600A85F6254BULL;
constexpr std::uint64_t V8_HASH = 0x81D3AE137618C180ULL;
constexpr std::uint64_t NEWEST_HASH = 0x473219621605C2FFULL;
const std::string APPLICATION = "SchemaTestApplication";
// The running version in the text form that version rows use.
const std::string RUNNING = VersionNumber::currentVersion.str(false);

/// A connection of the test's own on a file, for files a migration replaced.
class Connection
{
public:
    // The default flags leave out creation, so a wrong path fails here and does not produce a new
    // empty database that a test would then inspect.
    explicit Connection(const std::filesystem::path& path, int flags = SQLITE_OPEN_READWRITE)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path.string());
    }
    // The v2 form of close may be called while statements are still open; SQLite then frees the
    // connection once the last of them is finalised.
    ~Connection() { sqlite3_close_v2(m_db); }
    // The object owns its handle, and a copy would close it a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* db() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Reads the file as raw bytes, since "unchanged" in these tests means byte for byte and not merely
// equal rows.
std::string bytesOf(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Hashes the schema a script really produces: the script runs on a fresh scratch file and the hash
// is taken from that database, not from the script text.
std::uint64_t hashAfter(const std::string& script)
{
    ScratchDatabase file(script);
    return SegmentationSchema(file.db()).schemaHash();
}

// Replaces the first occurrence only. A text that is not found throws, because an edit that
// changes nothing would let a "same hash" case pass without testing it.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto position = text.find(from);
    if (position == std::string::npos)
        throw std::logic_error("not in the script: " + from);
    return text.replace(position, from.size(), to);
}

/// The application name rows are written with, restored afterwards.
class SchemaTest : public ::testing::Test
{
protected:
    // The old name is saved in the initialiser list, which runs before the body overwrites it.
    SchemaTest() : m_savedName(QCoreApplication::applicationName())
    {
        QCoreApplication::setApplicationName(QString::fromStdString(APPLICATION));
    }
    ~SchemaTest() override { QCoreApplication::setApplicationName(m_savedName); }

    // The place of the working copy during a migration: the file's own path with ".migrating"
    // appended.
    static std::filesystem::path copyPath(const ScratchDatabase& file) { return file.path().string() + ".migrating"; }

private:
    QString m_savedName;
};

TEST(SchemaHashTest, Fnv1aReferenceVectors)
{
    // These are well-known FNV-1a 64-bit results; for empty input the algorithm returns its
    // starting value.
    EXPECT_EQ(SegmentationSchema::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(SegmentationSchema::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(SegmentationSchema::fnv1a("foobar"), 0x85944171f73967e8ULL);
}

TEST(SchemaHashTest, KnownSchemasHashToTheirConstants)
{
    // An empty script leaves no schema text, so this is the hash by which a new file is
    // recognised.
    EXPECT_EQ(hashAfter(""), SegmentationSchema::EMPTY_SCHEMA_HASH);
    EXPECT_EQ(hashAfter(scripts::creation()), V8_HASH);
    // The creation script alone gives version 8's schema; the newest one is that plus the script
    // that adds the metrics minor version.
    EXPECT_EQ(hashAfter(scripts::creation() + scripts::addMetricsVersionMinor()), NEWEST_HASH);
    EXPECT_EQ(hashAfter(versionSevenScript()), V7_HASH);
    EXPECT_EQ(SegmentationSchema::latestSchemaHash(), NEWEST_HASH);
}

// One edit of the creation script, and whether the schema hash should survive it.
struct NormalisationCase
{
    const char* name;
    std::string from;
    std::string to;
    bool sameHash;
};

// GoogleTest calls this to print a parameter; without it a failure would show the struct as a dump
// of bytes.
void PrintTo(const NormalisationCase& c, std::ostream* out)
{
    *out << c.name;
}

class SchemaNormalisationTest : public ::testing::TestWithParam<NormalisationCase>
{
};

TEST_P(SchemaNormalisationTest, OnlyTokensChangeTheHash)
{
    const NormalisationCase& c = GetParam();
    const std::string script = replaced(scripts::creation(), c.from, c.to);
    const std::uint64_t hash = hashAfter(script);
    if (c.sameHash)
        EXPECT_EQ(hash, V8_HASH);
    else
        EXPECT_NE(hash, V8_HASH);
}

// Two foreign keys follow each other here without a comma, which SQLite accepts. Adding the comma
// means the same to SQLite but is one more token, so the hash changes.
const std::string FLUO_KEYS = "ON UPDATE CASCADE\n    FOREIGN KEY (channel_id)";

// The first three edits touch comments and blanks only and keep the hash. Quotes, letter case,
// commas and additional objects count, even where SQLite would treat both texts alike, as with a
// lower-case keyword.
INSTANTIATE_TEST_SUITE_P(
    Edits, SchemaNormalisationTest,
    ::testing::Values(
        NormalisationCase{"comment", "    name TEXT NOT NULL UNIQUE,",
                          "    -- shown in the result list\n    name TEXT NOT NULL UNIQUE, -- unique", true},
        NormalisationCase{"blanks and line breaks", "    well_address_x INTEGER NOT NULL,",
                          "\n\n      well_address_x   INTEGER  NOT   NULL ,  \n", true},
        NormalisationCase{"blank before a parenthesis", "UNIQUE(loc_id, cycle)", "UNIQUE (loc_id,cycle)", true},
        NormalisationCase{"single-quoted default", "DEFAULT \"MIP\"", "DEFAULT 'MIP'", false},
        NormalisationCase{"lower-case keyword", "name TEXT NOT NULL UNIQUE", "name TEXT NOT NULL unique", false},
        NormalisationCase{"comma between the channel foreign keys", FLUO_KEYS,
                          "ON UPDATE CASCADE,\n    FOREIGN KEY (channel_id)", false},
        NormalisationCase{"extra index", "PRAGMA foreign_keys = ON;\n",
                          "PRAGMA foreign_keys = ON;\nCREATE TABLE zz (id INTEGER);\nCREATE INDEX zz_id ON zz(id);\n",
                          false}));

TEST(SchemaHashTest, TableOrderOfCreationDoesNotMatter)
{
    // The event table moved to the front of the script.
    std::string script = scripts::creation();
    const auto start = script.find("CREATE TABLE event (");
    ASSERT_NE(start, std::string::npos);
    // Takes everything from the event table to the end of the script, which works because that
    // table comes last; statements after it would be moved along.
    const std::string event = script.substr(start);
    script.erase(start);
    // SQLite allows a foreign key to name a table that is created later, so the script still runs
    // in this order.
    script = replaced(script, "PRAGMA foreign_keys = ON;\n", "PRAGMA foreign_keys = ON;\n" + event);
    EXPECT_EQ(hashAfter(script), V8_HASH);
}

TEST(SchemaHashTest, NormalisationDropsCommentsBlanksAndUpgradeForms)
{
    // Besides the comment and the blanks, this drops the quotes around the name and the comma
    // before the closing parenthesis, and rewrites FLOAT to REAL and INTEGER_NOT_NULL to
    // INTEGERNOTNULL.
    EXPECT_EQ(
        SegmentationSchema::normalizeSchemaText("CREATE TABLE \"mip\" (a FLOAT, -- note\n  b INTEGER_NOT_NULL,\n)"),
        "CREATETABLEmip(aREAL,bINTEGERNOTNULL)");
    // The minor version column disappears completely and parent_id loses its reference clause, so
    // a schema hashes the same with or without these pieces of text.
    EXPECT_EQ(SegmentationSchema::normalizeSchemaText(
                  "x protocol_version_minor INTEGER DEFAULT NULL, parent_id INTEGER REFERENCES "
                  "segmentation_result(id) ON DELETE CASCADE ON UPDATE CASCADE,\n)"),
              "xparent_idINTEGER)");
}

TEST(SchemaVersionTextTest, UpdateStatementsNameTheirColumnsInOrder)
{
    // The given columns take the first placeholders and the fixed ones follow. One column puts the
    // operation at ?2 and the hash at ?5; two columns move them to ?3 and ?6. Values must be bound
    // in that same order.
    EXPECT_EQ(SegmentationSchema::buildVersionUpdate({"version_number"}),
              "UPDATE schema_version SET version_number=?1, operation=?2, software_name=?3, software_version=?4, "
              "schema_hash=?5, modified=(SELECT datetime('now')) WHERE ROWID=1;");
    EXPECT_EQ(SegmentationSchema::buildVersionUpdate({"metrics_version", "metrics_version_minor"}),
              "UPDATE schema_version SET metrics_version=?1, metrics_version_minor=?2, operation=?3, "
              "software_name=?4, software_version=?5, schema_hash=?6, modified=(SELECT datetime('now')) WHERE "
              "ROWID=1;");
}

TEST_F(SchemaTest, NewFileGetsTheNewestSchemaAndACreationRow)
{
    ScratchDatabase file;
    SegmentationSchema schema(file.db());
    // Asked before there is any schema, the file has no recorded version, and the running one is
    // given.
    EXPECT_EQ(schema.fileVersion(), VersionNumber::currentVersion);
    LogCapture log;
    // False here is not a failure: the new file was filled in place and no copy had to take its
    // place.
    EXPECT_FALSE(schema.migrate());

    // The first number is the hash of an empty schema. From there the path leads straight to
    // version 8 and then to the newest schema, so two lines are logged and the steps for older
    // versions do not run.
    EXPECT_TRUE(log.contains("Upgrading segmentation schema from 14695981039346656037 to 9355012249587597696",
                             spdlog::level::info));
    EXPECT_TRUE(log.contains("Upgrading segmentation schema from 9355012249587597696 to 5130190834595382015",
                             spdlog::level::info));
    EXPECT_EQ(log.matching("Upgrading segmentation schema").size(), 2u);
    EXPECT_EQ(schema.schemaHash(), NEWEST_HASH);
    // Although two steps ran, a new file gets a single "creation" row that holds just the final
    // hash.
    EXPECT_EQ(file.shell(VERSION_ROWS), "8|creation|" + APPLICATION + "|" + RUNNING + "||0|5130190834595382015\n");
    // The time is written by SQLite's own clock, so it is compared as a range of the last minute
    // and not as a fixed text.
    EXPECT_EQ(file.scalar("SELECT modified BETWEEN datetime('now', '-60 seconds') AND datetime('now') FROM "
                          "schema_version;"),
              "1");
    EXPECT_EQ(file.shell("SELECT id, name FROM fluo_channel ORDER BY id;"), "1|FITC\n2|TRITC\n3|Cy5\n4|DAPI\n");
    EXPECT_EQ(file.shell("PRAGMA foreign_key_check;"), "");
    EXPECT_FALSE(std::filesystem::exists(copyPath(file)));
    EXPECT_EQ(schema.metadata().versionNumber, 8);
    EXPECT_EQ(schema.metadata().softwareVersion, VersionNumber::currentVersion);
}

TEST_F(SchemaTest, NewFileHoldsTheTablesAndNoIndexViewOrTrigger)
{
    ScratchDatabase file;
    ASSERT_FALSE(SegmentationSchema(file.db()).migrate());
    // The indexes that SQLite creates for unique constraints have no SQL text, so the filter
    // leaves them out. An explicit index, view or trigger would add a line of its own.
    EXPECT_EQ(file.shell("SELECT type, count(*) FROM sqlite_schema WHERE sql IS NOT NULL GROUP BY type;"),
              "table|27\n");
    // Every table but schema_version and the channels starts empty.
    const std::string tables = file.shell("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT IN "
                                          "('schema_version', 'fluo_channel') ORDER BY name;");
    // Builds one statement that adds up the row counts of the listed tables, "SELECT (SELECT
    // count(*) FROM a) + (SELECT count(*) FROM b)" and so on. Counts cannot be negative, so a sum
    // of 0 means that each table is empty.
    std::string sum;
    std::size_t start = 0;
    while (start < tables.size()) {
        // Each name in the shell's output ends with a line break, so the search finds one for the
        // last name too.
        const auto end = tables.find('\n', start);
        sum += (sum.empty() ? "SELECT " : " + ") + std::string("(SELECT count(*) FROM ")
               + tables.substr(start, end - start) + ")";
        start = end + 1;
    }
    EXPECT_EQ(file.scalar(sum + ";"), "0");
    // The minor version stands last because it is added by the second step, and an added column
    // goes to the end of the table.
    EXPECT_EQ(file.shell("SELECT name FROM pragma_table_info('schema_version') ORDER BY cid;"),
              "version_number\noperation\nmodified\nsoftware_name\nsoftware_version\nmetrics_version\nschema_hash\n"
              "metrics_version_minor\n");
}

TEST_F(SchemaTest, ChannelRowsOfTheCreationTextAndOfANewFileAreTheChannelTable)
{
    // The creation text's channel rows stay as files in the field carry them; the channel table
    // holds the same row and display name for each channel, and the text names no other channel.
    const std::regex insert(R"re(INSERT INTO fluo_channel \(id, name\) VALUES \((\d+), "([^"]*)"\);)re");
    const std::string& text = scripts::creation();
    // Collected as a set, so that two rows leading to the same channel are noticed when the second
    // insertion is refused.
    std::set<FluoChannel> inserted;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), insert); match != std::sregex_iterator();
         ++match) {
        const std::int64_t row = std::stoll((*match)[1].str());
        const std::string name = (*match)[2].str();
        SCOPED_TRACE(name);
        const FluoChannel channel = fluoChannelFromRecordRow(row);
        ASSERT_NE(channel, FluoChannel::INVALID) << "row " << row;
        EXPECT_EQ(fluoChannelDisplayName(channel), name);
        EXPECT_TRUE(inserted.insert(channel).second) << "row " << row << " twice";
    }
    // Comparing whole sets works in both directions: a channel missing from the text fails just as
    // one too many would.
    EXPECT_EQ(inserted, (std::set<FluoChannel>(getAllFluoChannels().begin(), getAllFluoChannels().end())));
    // The word count keeps the pattern above honest: an insert it failed to match is still counted.
    std::size_t inserts = 0;
    for (auto at = text.find("INSERT INTO fluo_channel"); at != std::string::npos;
         at = text.find("INSERT INTO fluo_channel", at + 1))
        ++inserts;
    EXPECT_EQ(inserts, getAllFluoChannels().size());

    // A new file, read back by the shell: one row per channel, at the table's row.
    ScratchDatabase file;
    ASSERT_FALSE(SegmentationSchema(file.db()).migrate());
    std::string expected;
    // Runs through the rows from 1 to the number of channels, so the rows must be numbered without
    // gaps. Each row is turned into a channel and back, which checks the two conversions against
    // each other.
    for (std::int64_t row = 1; row <= static_cast<std::int64_t>(getAllFluoChannels().size()); ++row) {
        const FluoChannel channel = fluoChannelFromRecordRow(row);
        ASSERT_NE(channel, FluoChannel::INVALID) << "row " << row;
        expected += std::to_string(fluoChannelRecordRow(channel)) + "|" + fluoChannelDisplayName(channel) + "\n";
    }
    EXPECT_EQ(file.shell("SELECT id, name FROM fluo_channel ORDER BY id;"), expected);
}

TEST_F(SchemaTest, NewFileKeepsItsConstraintsAndDefaults)
{
    ScratchDatabase file;
    ASSERT_FALSE(SegmentationSchema(file.db()).migrate());
    // SQLite leaves foreign keys unenforced on a new connection unless told otherwise; without
    // this the refused deletes below would succeed.
    const EnableForeignKey enable(file.db());
    // Returns SQLite's result code instead of throwing, since a refused statement is the expected
    // outcome in several places.
    auto run = [&](const std::string& sql) { return sqlite3_exec(file.db(), sql.c_str(), nullptr, nullptr, nullptr); };
    // The metadata table takes a row with id 0 but not with id 1, so it holds one row at most;
    // writing it again needs INSERT OR REPLACE.
    EXPECT_EQ(run("INSERT INTO acquisition_metadata VALUES (1, '{}', '{}', 0.1, '2024-01-01 00:00:00', NULL);"),
              SQLITE_CONSTRAINT);
    EXPECT_EQ(run("INSERT INTO acquisition_metadata VALUES (0, '{}', '{}', 0.1, '2024-01-01 00:00:00', NULL);"),
              SQLITE_OK);
    EXPECT_EQ(run("INSERT OR REPLACE INTO acquisition_metadata VALUES (0, 'a', 'b', 0.2, '2024-01-02', NULL);"),
              SQLITE_OK);
    // Builds one row in each link of the chain from location to mask object, parents first, as the
    // enforced foreign keys demand. blob_mip takes two rows for the same image, so that table does
    // not limit an image to one.
    ASSERT_EQ(run("INSERT INTO location VALUES (1, 0, 0, 0.0, 0.0, 0);"
                  "INSERT INTO measure_point VALUES (1, 1, 0);"
                  "INSERT INTO mip VALUES (1, 1, 0, 0.5);"
                  "INSERT INTO blob_mip VALUES (1, 'a'); INSERT INTO blob_mip VALUES (1, 'b');"
                  "INSERT INTO fluo VALUES (1, 1, 0, 0.5, 2, 2, 3);"
                  "INSERT INTO segmentation_result (id, name, protocol, protocol_name, protocol_version, "
                  "cycle_first, cycle_last, cycle_stride, date, software_name, software_version) VALUES (1, 'r', "
                  "'u', 'p', 1, 0, 0, 1, '2024-01-01', 's', '1.0.0.0');"
                  "INSERT INTO population (id, name, result_id) VALUES (0, 'Cell', 1);"
                  "INSERT INTO mask (id, result_id, mip_id, population_id, width, height) VALUES (1, 1, 1, 0, 2, 2);"
                  "INSERT INTO mask_object VALUES (1, 1, 0, 5);"
                  "INSERT INTO metric (id, name, unit, ascii_unit) VALUES (1, 'Area', 'um2', 'um2');"),
              SQLITE_OK)
        << sqlite3_errmsg(file.db());
    // These three repeat the earlier rows under a new id, so it is the unique constraint on the
    // other columns that refuses them.
    EXPECT_EQ(run("INSERT INTO measure_point VALUES (2, 1, 0);"), SQLITE_CONSTRAINT);
    EXPECT_EQ(run("INSERT INTO mip VALUES (2, 1, 0, 0.5);"), SQLITE_CONSTRAINT);
    EXPECT_EQ(run("INSERT INTO fluo VALUES (2, 1, 0, 0.5, 2, 2, 3);"), SQLITE_CONSTRAINT);
    EXPECT_EQ(file.scalar("SELECT protocol_type FROM segmentation_result;"), "MIP");
    // Joining with NULL gives NULL in SQL, so this result also proves that the two seemingly
    // missing columns hold empty text.
    EXPECT_EQ(file.scalar("SELECT group_name || '|' || description || '|' || metric_type FROM metric;"),
              "Standard metrics||");
    // The mask's object rows hold it: the location's cascade fails whole.
    EXPECT_EQ(run("DELETE FROM mask WHERE id = 1;"), SQLITE_CONSTRAINT);
    EXPECT_EQ(run("DELETE FROM location WHERE id = 1;"), SQLITE_CONSTRAINT);
    EXPECT_EQ(file.scalar("SELECT count(*) FROM mip;"), "1");
    // Deleting the result takes the object rows with it, then the location takes the rest.
    EXPECT_EQ(run("DELETE FROM segmentation_result WHERE id = 1;"), SQLITE_OK);
    EXPECT_EQ(file.scalar("SELECT (SELECT count(*) FROM mask) + (SELECT count(*) FROM mask_object) + "
                          "(SELECT count(*) FROM population);"),
              "0");
    EXPECT_EQ(run("DELETE FROM location WHERE id = 1;"), SQLITE_OK);
    // Both blob rows of the image have to be gone as well, which shows that the cascade runs
    // through the image down to its data.
    EXPECT_EQ(file.scalar("SELECT (SELECT count(*) FROM measure_point) + (SELECT count(*) FROM mip) + "
                          "(SELECT count(*) FROM blob_mip) + (SELECT count(*) FROM fluo);"),
              "0");
}

TEST_F(SchemaTest, VersionEightFileRunsTheLastStepAndKeepsASnapshot)
{
    // A complete version 8 file: schema, one version row, and a location whose values are checked
    // after the upgrade.
    ScratchDatabase file(scripts::creation() + olderVersionRow(8, "1.8.2.1346")
                         + "INSERT INTO location VALUES (4, 1, 2, 0.5, 0.25, 3);");
    SegmentationSchema schema(file.db());
    EXPECT_EQ(schema.schemaHash(), V8_HASH);
    // The version comes from the software version in the version row, not from the schema hash.
    EXPECT_EQ(schema.fileVersion(), VersionNumber(1, 8, 2, 1346));
    LogCapture log;
    ASSERT_TRUE(schema.migrate());

    EXPECT_EQ(log.matching("Upgrading segmentation schema").size(), 1u);
    // Row 1 is rewritten for the upgrade, and its former content is kept as a second row, the
    // snapshot. The metrics version 3 and 0 is carried over. The hash of an upgrade ends with a
    // semicolon because it is a list with one entry per step.
    EXPECT_EQ(file.shell(VERSION_ROWS), "8|upgrade|" + APPLICATION + "|" + RUNNING
                                            + "|3|0|5130190834595382015;\n"
                                              "8|upgrade|Kelvo|1.8.2.1346|3|0|9355012249587597696\n");
    EXPECT_EQ(file.shell("SELECT * FROM location;"), "4|1|2|0.5|0.25|3\n");
    EXPECT_FALSE(std::filesystem::exists(copyPath(file)));
    EXPECT_EQ(schema.metadata().softwareVersion, VersionNumber::currentVersion);

    // The migration replaced the file, so a fresh connection on the path shows what another
    // program would find there.
    Connection reopened(file.path());
    EXPECT_EQ(SegmentationSchema(reopened.db()).schemaHash(), NEWEST_HASH);
    EXPECT_EQ(SegmentationSchema(reopened.db()).fileVersion(), VersionNumber::currentVersion);
    EXPECT_EQ(file.shell("PRAGMA foreign_key_check;"), "");
}

TEST_F(SchemaTest, VersionSevenFileRunsStepsSevenAndNine)
{
    ScratchDatabase file(versionSevenScript() + olderVersionRow(7, "1.7.0.1000"));
    SegmentationSchema schema(file.db());
    EXPECT_EQ(schema.schemaHash(), V7_HASH);
    LogCapture log;
    ASSERT_TRUE(schema.migrate());
    EXPECT_TRUE(log.contains("from 824264330122241355 to 9355012249587597696"));
    EXPECT_TRUE(log.contains("from 9355012249587597696 to 5130190834595382015"));
    // Two steps ran, so the list holds the hash reached after each one, in order. The snapshot
    // still shows version 7 and an empty hash, as the file had them.
    EXPECT_EQ(file.shell(VERSION_ROWS), "8|upgrade|" + APPLICATION + "|" + RUNNING
                                            + "|3|0|9355012249587597696;5130190834595382015;\n"
                                              "7|upgrade|Kelvo|1.7.0.1000|3|0|\n");
    Connection reopened(file.path());
    EXPECT_EQ(SegmentationSchema(reopened.db()).schemaHash(), NEWEST_HASH);
}

TEST_F(SchemaTest, EmptyVersionTableStillMigrates)
{
    // The schema is there but no version row was written.
    ScratchDatabase file(scripts::creation());
    SegmentationSchema schema(file.db());
    LogCapture log;
    // With no row to read, the error is logged and the running version is given, so a missing row
    // does not stop the upgrade.
    EXPECT_EQ(schema.fileVersion(), VersionNumber::currentVersion);
    EXPECT_TRUE(log.contains("Could not retrieve metadata from database.", spdlog::level::err));
    EXPECT_EQ(schema.metadata().versionNumber, 8);
    ASSERT_TRUE(schema.migrate());
    // The version update addresses row 1, which does not exist here, so it changes nothing and no
    // row is made up.
    EXPECT_EQ(file.scalar("SELECT count(*) FROM schema_version;"), "0");
    Connection reopened(file.path());
    EXPECT_EQ(SegmentationSchema(reopened.db()).schemaHash(), NEWEST_HASH);
}

TEST_F(SchemaTest, UpgradeStepsCarryFirstVersionRowsToTheNewestSchema)
{
    ScratchDatabase file(test::versionOneLikeScript());
    const EnableForeignKey enable(file.db());
    const std::vector<SchemaMigration>& steps = SegmentationSchema::migrations();
    // Runs the first six steps by hand in their listed order, each building on the schema the one
    // before it left. This way the rows can be examined at version 7, before migrate() takes over.
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(steps[i].name);
        // Constructing a statement of kind Script already runs it, so nothing else is called and
        // an error shows as an exception.
        ASSERT_NO_THROW(const Sqlite3Statement script(file.db(), steps[i].script, StatementKind::Script));
    }
    SegmentationSchema schema(file.db());
    // A file that grew through the upgrades must hash like one created as version 7 directly;
    // otherwise migrate() would not know where to start.
    EXPECT_EQ(schema.schemaHash(), V7_HASH);
    EXPECT_EQ(file.shell("PRAGMA foreign_key_check;"), "");
    // From here on the old rows are compared table by table, as the steps must carry the data over
    // and not just the table definitions.
    EXPECT_EQ(file.shell("SELECT * FROM measure_point;"), "1|1|3\n");
    EXPECT_EQ(file.shell("SELECT * FROM mip;"), "7|1|1500|0.5\n");
    EXPECT_EQ(file.shell("SELECT mip_id, data FROM blob_mip UNION ALL SELECT mip_id, data FROM blob_mip_preview "
                         "UNION ALL SELECT mip_id, data FROM blob_mip_metadata;"),
              "7|samples\n7|png\n7|annotations\n");
    EXPECT_EQ(file.shell("SELECT * FROM mask;"), "9|1|7|0|2|3|\n");
    EXPECT_EQ(file.shell("SELECT * FROM blob_mask;"), "9|labels\n");
    EXPECT_EQ(file.shell("SELECT * FROM population;"), "0|Cell|1||1\n");
    EXPECT_EQ(file.shell("SELECT * FROM metric_value ORDER BY object_index;"), "1|7|0|0|4|1.5\n1|7|0|1|4|2.5\n");
    EXPECT_EQ(file.shell("SELECT * FROM metrics_export_settings;"), "1|0|||Cell|1|1|1\n");
    EXPECT_EQ(file.shell("SELECT * FROM images_export_settings;"), "1|0|||1|1|1\n");
    EXPECT_EQ(file.shell("SELECT * FROM metric;"), "4|Area|um2|um2|Mean area||Standard metrics||\n");
    EXPECT_EQ(file.shell("SELECT protocol_version_minor, build_number, parent_id, protocol_type FROM "
                         "segmentation_result;"),
              "|0||MIP\n");
    EXPECT_EQ(file.scalar("SELECT count(*) FROM fluo_channel;"), "4");

    ASSERT_TRUE(schema.migrate());
    // The steps run by hand wrote no version row, so the snapshot still shows version 1 with an
    // empty hash, and the list in row 1 names just the two steps that migrate() ran.
    EXPECT_EQ(file.shell(VERSION_ROWS), "8|upgrade|" + APPLICATION + "|" + RUNNING
                                            + "||0|9355012249587597696;5130190834595382015;\n"
                                              "1|creation|Kelvo|1.2.0.100||0|\n");
    // Read again because the last two steps must not lose or change measured values.
    EXPECT_EQ(file.shell("SELECT * FROM metric_value ORDER BY object_index;"), "1|7|0|0|4|1.5\n1|7|0|1|4|2.5\n");
}

TEST_F(SchemaTest, DatabaseInMemoryIsMigratedInPlace)
{
    ScratchDatabase file(scripts::creation() + olderVersionRow(8, "1.8.2.1346"));
    // The same database as raw bytes, used to load it into memory without a file behind it.
    const std::string bytes = bytesOf(file.path());
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "loaded from bytes" : "built in memory");
        Connection memory(":memory:");
        if (loaded) {
            // The buffer has to come from SQLite's allocator: the free-on-close flag hands it over
            // to SQLite, which releases it itself. The test must not free it.
            auto* pages = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
            ASSERT_NE(pages, nullptr);
            std::copy(bytes.begin(), bytes.end(), pages);
            // The resizeable flag matters because the migration enlarges the database beyond the
            // bytes it was loaded from.
            ASSERT_EQ(sqlite3_deserialize(memory.db(), "main", pages, static_cast<sqlite3_int64>(bytes.size()),
                                          static_cast<sqlite3_int64>(bytes.size()),
                                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE),
                      SQLITE_OK);
        } else {
            ASSERT_EQ(sqlite3_exec(memory.db(), (scripts::creation() + olderVersionRow(8, "1.8.2.1346")).c_str(),
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
        }
        SegmentationSchema schema(memory.db());
        // The schema is old and is upgraded, yet the answer is false, because there is no file
        // that a migrated copy could replace.
        EXPECT_FALSE(schema.migrate());
        EXPECT_EQ(schema.schemaHash(), NEWEST_HASH);
        const char* name = sqlite3_db_filename(memory.db(), "main");
        // SQLite may give a null or an empty name for a database in memory, and then there is no
        // path at which a copy could lie.
        if (name && *name) {
            EXPECT_FALSE(std::filesystem::exists(std::string(name) + ".migrating"));
        }
    }
}

// A database whose schema no step starts from, with the software version that the exception should
// carry.
struct UnknownSchemaCase
{
    const char* name;
    std::string setup;
    VersionNumber recorded;
};

void PrintTo(const UnknownSchemaCase& c, std::ostream* out)
{
    *out << c.name;
}

// Adds the parameter through WithParamInterface, as SchemaTest already is a test fixture and a
// second one must not be inherited.
class UnknownSchemaTest : public SchemaTest, public ::testing::WithParamInterface<UnknownSchemaCase>
{
};

TEST_P(UnknownSchemaTest, GivesWrongFileVersionWithTheRecordedVersion)
{
    const UnknownSchemaCase& c = GetParam();
    ScratchDatabase file(c.setup);
    const std::string before = bytesOf(file.path());
    SegmentationSchema schema(file.db());
    // Taken before the migration, since the error line names the hash the file had.
    const std::uint64_t hash = schema.schemaHash();
    LogCapture log;
    // Written out instead of using the helper for expected exceptions because the version carried
    // by the exception is checked too.
    try {
        (void)schema.migrate();
        ADD_FAILURE() << "no exception";
    } catch (const WrongFileVersion& error) {
        EXPECT_EQ(error.softwareVersion(), c.recorded);
    }
    EXPECT_TRUE(log.contains("Cannot upgrade from database version " + std::to_string(hash), spdlog::level::err));
    EXPECT_EQ(bytesOf(file.path()), before);
    EXPECT_FALSE(std::filesystem::exists(file.path().string() + ".migrating"));
}

// The newest schema belongs here as well: it is known, but no step leads on from it. The other two
// show that a single additional index or column is enough for a file to be refused.
INSTANTIATE_TEST_SUITE_P(Files, UnknownSchemaTest,
                         ::testing::Values(UnknownSchemaCase{"newest",
                                                             scripts::creation() + scripts::addMetricsVersionMinor()
                                                                 + olderVersionRow(8, "3.1.0.7"),
                                                             VersionNumber(3, 1, 0, 7)},
                                           UnknownSchemaCase{"extra index",
                                                             scripts::creation() + olderVersionRow(8, "1.8.2.1346")
                                                                 + "CREATE INDEX by_cycle ON measure_point(cycle);",
                                                             VersionNumber(1, 8, 2, 1346)},
                                           UnknownSchemaCase{"extra column",
                                                             scripts::creation() + olderVersionRow(8, "1.8.2.1346")
                                                                 + "ALTER TABLE mip ADD note TEXT;",
                                                             VersionNumber(1, 8, 2, 1346)}));

// migrate() is not a call that can be repeated at will. On a file that is already up to date it
// throws as it does for an unknown schema, so a caller has to know beforehand that an upgrade is
// due.
TEST_F(SchemaTest, MigratingTheNewestFileAgainIsRefused)
{
    ScratchDatabase file;
    ASSERT_FALSE(SegmentationSchema(file.db()).migrate());
    SegmentationSchema again(file.db());
    LogCapture log;
    try {
        (void)again.migrate();
        ADD_FAILURE() << "no exception";
    } catch (const WrongFileVersion& error) {
        EXPECT_EQ(error.softwareVersion(), VersionNumber::currentVersion);
    }
    EXPECT_TRUE(log.contains("Cannot upgrade from database version 5130190834595382015"));
}

// A replacement for the last step, and how the resulting exception text begins. A failing script
// is reported with its own text, an unexpected outcome with a fixed sentence.
struct FailingStepCase
{
    const char* name;
    std::string lastScript;
    std::string messageStart;
};

void PrintTo(const FailingStepCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailingStepTest : public SchemaTest, public ::testing::WithParamInterface<FailingStepCase>
{
};

// The first step of the upgrade from version 7 is the real one and succeeds, so the failure comes
// when the copy has already been changed. The location row makes lost data visible.
TEST_P(FailingStepTest, LeavesTheFileByteIdenticalAndNoCopy)
{
    const FailingStepCase& c = GetParam();
    ScratchDatabase file(versionSevenScript() + olderVersionRow(7, "1.7.0.1000")
                         + "INSERT INTO location VALUES (4, 1, 2, 0.5, 0.25, 3);");
    const std::string before = bytesOf(file.path());
    std::vector<SchemaMigration> steps = SegmentationSchema::migrations();
    // Works on a copy of the list of steps, so the later retry with the default steps is not
    // affected.
    steps.back().script = c.lastScript;

    SegmentationSchema schema(file.db());
    const std::string message = zv::test::messageOf<std::exception>([&] { (void)schema.migrate(steps); });
    // Only the beginning is compared, as the text may go on with details such as the hash that was
    // reached.
    EXPECT_EQ(message.substr(0, c.messageStart.size()), c.messageStart);
    EXPECT_EQ(bytesOf(file.path()), before);
    EXPECT_FALSE(std::filesystem::exists(copyPath(file)));
    // An interrupted transaction can leave a journal next to the copy, which has to be removed
    // together with it.
    EXPECT_FALSE(std::filesystem::exists(copyPath(file).string() + "-journal"));

    // The file is still one the real steps start from.
    SegmentationSchema retry(file.db());
    EXPECT_EQ(retry.schemaHash(), V7_HASH);
    ASSERT_TRUE(retry.migrate());
    Connection reopened(file.path());
    EXPECT_EQ(SegmentationSchema(reopened.db()).schemaHash(), NEWEST_HASH);
    EXPECT_EQ(file.shell("SELECT * FROM location;"), "4|1|2|0.5|0.25|3\n");
}

// The first case fails after the location row has been deleted in the copy, the second between
// BEGIN and COMMIT, with a table dropped in a transaction still open. The third script runs
// without error but leads to a schema with the wrong hash, which has to count as a failure too.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailingStepTest,
    ::testing::Values(
        FailingStepCase{"script fails after a change",
                        scripts::addMetricsVersionMinor() + "DELETE FROM location;\nSELECT no_such_function();\n",
                        scripts::addMetricsVersionMinor() + "DELETE FROM location;\nSELECT no_such_function();\n"},
        FailingStepCase{"script fails inside its transaction",
                        "PRAGMA foreign_keys = OFF;\nBEGIN TRANSACTION;\nDROP TABLE location;\n"
                        "INSERT INTO nowhere VALUES (1);\nCOMMIT;\n",
                        "PRAGMA foreign_keys = OFF;\nBEGIN TRANSACTION;\nDROP TABLE location;\n"
                        "INSERT INTO nowhere VALUES (1);\nCOMMIT;\n"},
        FailingStepCase{"unexpected schema afterwards", "ALTER TABLE schema_version ADD other INTEGER;\n",
                        "Migration failed, unexpected schema: "}));

TEST_F(SchemaTest, KilledMigrationLeavesTheFileAsItWasAndTheNextOneStartsOver)
{
    ScratchDatabase file(versionSevenScript() + olderVersionRow(7, "1.7.0.1000")
                         + "INSERT INTO location VALUES (4, 1, 2, 0.5, 0.25, 3);");
    const std::string before = bytesOf(file.path());
    // The migration runs in a child process so that SIGKILL ends the child and not the test; no
    // destructor or clean-up code gets a chance to run there.
    const auto outcome = zv::test::runInChildProcess([&] {
        // The child opens its own connection, because SQLite does not allow one to be carried over
        // into a forked process.
        Connection child(file.path());
        // Killed between the two steps, with the first one applied to the copy.
        logger::registerLoggingHandle([](const std::string& line, spdlog::level::level_enum) {
            // The line that announces the second step serves as the trigger: it names version 8's
            // hash as the start, so the first step is complete by then.
            if (line.find("Upgrading segmentation schema from 9355012249587597696") != std::string::npos)
                std::raise(SIGKILL);
        });
        (void)SegmentationSchema(child.db()).migrate();
        return 0;
    });
    // Had the trigger line not appeared, the child would have returned 0 and counted as exited,
    // and the test would stop here.
    ASSERT_FALSE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.signal, SIGKILL);
    EXPECT_EQ(bytesOf(file.path()), before);
    EXPECT_TRUE(std::filesystem::exists(copyPath(file))) << "the killed migration leaves its copy behind";

    SegmentationSchema schema(file.db());
    EXPECT_EQ(schema.schemaHash(), V7_HASH);
    // The copy left behind must neither block the next attempt nor be continued from.
    ASSERT_TRUE(schema.migrate());
    EXPECT_FALSE(std::filesystem::exists(copyPath(file)));
    Connection reopened(file.path());
    EXPECT_EQ(SegmentationSchema(reopened.db()).schemaHash(), NEWEST_HASH);
    EXPECT_EQ(file.shell("SELECT * FROM location;"), "4|1|2|0.5|0.25|3\n");
    // Both hashes are listed, so the second attempt ran both steps from the original file and did
    // not resume after the first.
    EXPECT_EQ(file.scalar("SELECT schema_hash FROM schema_version WHERE ROWID = 1;"),
              "9355012249587597696;5130190834595382015;");
}

TEST_F(SchemaTest, UnexpectedSchemaIsReportedWithItsHash)
{
    ScratchDatabase file(versionSevenScript() + olderVersionRow(7, "1.7.0.1000"));
    std::vector<SchemaMigration> steps = SegmentationSchema::migrations();
    steps.back().script = "ALTER TABLE schema_version ADD other INTEGER;\n";
    // Works out the expected hash on a separate file: the creation script gives the state after
    // the first step, and the replaced last step is applied on top.
    const std::uint64_t reached = hashAfter(scripts::creation() + steps.back().script);
    zv::test::expectLoggedThrow<RuntimeError>([&] { (void)SegmentationSchema(file.db()).migrate(steps); },
                                              "Migration failed, unexpected schema: " + std::to_string(reached));
}

TEST_F(SchemaTest, MetricsVersionIsRecordedInRowOneAfterASnapshot)
{
    ScratchDatabase file;
    SegmentationSchema schema(file.db());
    ASSERT_FALSE(schema.migrate());
    ASSERT_TRUE(schema.setMetricsVersion(VersionNumber(1, 2, 0, 0)));
    // As with an upgrade, row 1 is rewritten, here with the operation "update_metrics" and metrics
    // version 1 and 2, and its former content follows as a second row. The schema hash stays the
    // same because no table changes.
    EXPECT_EQ(file.shell(VERSION_ROWS), "8|update_metrics|" + APPLICATION + "|" + RUNNING
                                            + "|1|2|5130190834595382015\n8|creation|" + APPLICATION + "|" + RUNNING
                                            + "||0|5130190834595382015\n");

    zv::test::expectLoggedThrow<RuntimeError>([&] { (void)schema.setMetricsVersion(VersionNumber(1, 2, 3, 0)); },
                                              "Metrics DB version revision and variant are ignored: 1.2.3.0");
    zv::test::expectLoggedThrow<RuntimeError>([&] { (void)schema.setMetricsVersion(VersionNumber(1, 2, 0, 4)); },
                                              "Metrics DB version revision and variant are ignored: 1.2.0.4");
    // Still the two rows from the accepted call, so a refused version leaves no snapshot behind.
    EXPECT_EQ(file.scalar("SELECT count(*) FROM schema_version;"), "2");
}

TEST_F(SchemaTest, MetricsVersionReportsAFailedWrite)
{
    ScratchDatabase file;
    ASSERT_FALSE(SegmentationSchema(file.db()).migrate());
    Connection readOnly(file.path(), SQLITE_OPEN_READONLY);
    LogCapture log;
    // A write that fails in the database gives false and a log line, whereas an unsuitable version
    // number throws.
    EXPECT_FALSE(SegmentationSchema(readOnly.db()).setMetricsVersion(VersionNumber(1, 0, 0, 0)));
    EXPECT_TRUE(log.contains("Failed to execute statement", spdlog::level::err));
    // The single row shows that no snapshot was added by the failed attempt.
    EXPECT_EQ(file.scalar("SELECT count(*) FROM schema_version;"), "1");
}

TEST_F(SchemaTest, RowsOfOneSecondAreReadRowOneFirst)
{
    ScratchDatabase file;
    ASSERT_FALSE(SegmentationSchema(file.db()).migrate());
    SegmentationSchema schema(file.db());
    ASSERT_TRUE(schema.setMetricsVersion(VersionNumber(1, 2, 0, 0)));
    // Row 1 says version 8; the later snapshot rows (same second) say otherwise.
    ASSERT_EQ(sqlite3_exec(file.db(),
                           "INSERT INTO schema_version SELECT * FROM schema_version WHERE ROWID = 1;"
                           "UPDATE schema_version SET version_number = 5, software_version = '1.0.0.0' WHERE ROWID > 1;"
                           "UPDATE schema_version SET modified = '2024-05-06 07:08:09';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Uses new objects for reading, so the answers come from the rows as they are now.
    EXPECT_EQ(SegmentationSchema(file.db()).fileVersion(), VersionNumber::currentVersion);
    EXPECT_EQ(SegmentationSchema(file.db()).metadata().versionNumber, 8);
}

TEST_F(SchemaTest, TwoThreadsAskingOneObjectReadTheSameVersion)
{
    ScratchDatabase file(scripts::creation() + olderVersionRow(8, "1.8.2.1346"));
    // Both threads share this object and its single connection, so reading the version has to cope
    // with two callers at once.
    SegmentationSchema schema(file.db());
    auto ask = [&schema] { return schema.fileVersion(); };
    auto first = std::async(std::launch::async, ask);
    auto second = std::async(std::launch::async, ask);
    // Waits for a limited time before asking for the values, as get() by itself would wait for as
    // long as the thread takes.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(first.get(), VersionNumber(1, 8, 2, 1346));
    EXPECT_EQ(second.get(), VersionNumber(1, 8, 2, 1346));
}

TEST(EnableForeignKeyTest, SwitchesEnforcementOn)
{
    ScratchDatabase file;
    // Asks with a new statement on each call, as the setting belongs to the connection and changes
    // between the two questions.
    auto enabled = [&] {
        Sqlite3Statement pragma(file.db(), "PRAGMA foreign_keys;", StatementKind::SingleUse);
        return pragma.nextRow() && pragma.columnInt64(0) == 1;
    };
    // Shows that enforcement starts out off on this connection; otherwise the final check would
    // prove nothing.
    ASSERT_FALSE(enabled());
    {
        // The object is gone at the end of this block, and enforcement must still be on
        // afterwards: its destructor does not switch it back.
        const EnableForeignKey enable(file.db());
    }
    EXPECT_TRUE(enabled());
}

} // namespace
} // namespace zv::storage::statement
