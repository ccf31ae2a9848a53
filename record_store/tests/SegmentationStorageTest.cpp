/*
 * Runs the segmentation storage against real SQLite files in temporary folders and checks both
 * what it reports and what ends up on disk. The storage tests follow one lifecycle: construct with
 * a path, open() to migrate and fill in the metric definitions, work through transactions, then
 * close(). File contents are read back by path through helpers separate from the storage's own
 * connection, so a write that landed in the wrong file would show. A parameterized suite covers
 * the static migration question, which must leave the disk untouched, and a last test checks
 * connection hardening on an in-memory database.
 */
#include "SchemaFixtures.h"
#include "StorageFiles.h"
#include "VersionEightFile.h"
#include "sqlite3/Sqlite3SegmentationStorage.h"
#include "sqlite3/statement/ConnectionSettings.h"
#include "sqlite3/statement/SchemaScripts.h"
#include "sqlite3/statement/SegmentationSchema.h"

#include <definitions/sarnik/zv_paths.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zv::storage {
namespace {

using statement::SegmentationSchema;
using test::readScalar;
using test::writeDatabase;
using zv::test::expectLoggedThrow;
using zv::test::LogCapture;
using zv::test::TemporaryDir;

// Expected both before open() and after close(), so the two closed states are indistinguishable to
// a caller.
constexpr const char* NOT_INITIALIZED = "SegmentationStorage cannot be used before it has been initialized";

// Opens the file read-only, so looking at a schema can neither create a missing file nor alter an
// existing one.
std::string schemaHashOf(const std::filesystem::path& path)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string hash;
    {
        // Scoped so that the schema object is gone before the connection is closed:
        // sqlite3_close() refuses with SQLITE_BUSY while prepared statements are still alive.
        SegmentationSchema schema(db);
        hash = std::to_string(schema.schemaHash());
    }
    sqlite3_close(db);
    return hash;
}

const std::string NEWEST = std::to_string(SegmentationSchema::latestSchemaHash());

class SegmentationStorageTest : public ::testing::Test
{
protected:
    // Must stay declared before m_path, whose initializer uses it. GoogleTest builds a new fixture
    // for each test, so files are not shared between tests.
    TemporaryDir m_folder;
    std::filesystem::path m_path = m_folder / "file.seg";
};

TEST_F(SegmentationStorageTest, NewPathIsCreatedMigratedAndGetsTheShippedMetricDefinitions)
{
    // Rules out a leftover file, so the migration seen below really starts from nothing.
    ASSERT_FALSE(std::filesystem::exists(m_path));
    LogCapture log;
    Sqlite3SegmentationStorage storage(m_path.string());
    storage.open();

    EXPECT_TRUE(log.contains("Starting migration of seg file", spdlog::level::info));
    EXPECT_EQ(schemaHashOf(m_path), NEWEST);
    // The inner SELECT sorts by id before the names are joined; group_concat over the bare table
    // would promise no order.
    EXPECT_EQ(readScalar(m_path, "SELECT group_concat(name, ',') FROM (SELECT name FROM metric ORDER BY id);"),
              "Count,Area,Volume");
    // Major and minor are separate columns: 1 and 2 are joined to "1.2".
    EXPECT_EQ(readScalar(m_path, "SELECT metrics_version || '.' || metrics_version_minor FROM schema_version "
                                 "WHERE ROWID = 1;"),
              "1.2");
    EXPECT_FALSE(storage.isMigrationRequired());
    storage.close();
    EXPECT_FALSE(log.contains("Seg file has not been closed properly."));
}

TEST_F(SegmentationStorageTest, NewestFileOpensWithoutMigrationAndStillGetsItsDefinitions)
{
    {
        Sqlite3SegmentationStorage created(m_path.string());
        created.open();
        created.close();
    }
    // An older list of definitions: the shipped one is newer and replaces it.
    writeDatabase(m_path, "PRAGMA foreign_keys = OFF; DELETE FROM metric; "
                          "UPDATE schema_version SET metrics_version = 0, metrics_version_minor = 5;");
    // Proves the table is empty, so the 3 rows counted after the second open can only come from
    // that open. The stored version 0.5 is below the shipped 1.2, which triggers the refill
    // although the schema itself needs no migration.
    ASSERT_EQ(readScalar(m_path, "SELECT count(*) FROM metric;"), "0");

    LogCapture log;
    Sqlite3SegmentationStorage storage(m_path.string());
    storage.open();
    EXPECT_FALSE(log.contains("Starting migration of seg file"));
    EXPECT_EQ(readScalar(m_path, "SELECT count(*) FROM metric;"), "3");
    storage.close();
}

TEST_F(SegmentationStorageTest, VersionEightFileIsMigratedOnACopyAndTheStorageWritesTheMigratedFile)
{
    {
        // A file as 1.8.2.1346 left it, with its acquisition metadata (the content migration needs it).
        const test::VersionEightFile old;
        std::filesystem::copy_file(old.path(), m_path, std::filesystem::copy_options::overwrite_existing);
    }
    LogCapture log;
    Sqlite3SegmentationStorage storage(m_path.string());
    storage.open();
    EXPECT_TRUE(log.contains("Starting migration of seg file"));
    // The working copy sits beside the original under this suffix and must be gone once it has
    // taken the original's place.
    EXPECT_FALSE(std::filesystem::exists(m_path.string() + ".migrating"));
    EXPECT_EQ(schemaHashOf(m_path), NEWEST);

    // The connection follows the file the migration renamed into place: writes land in it.
    auto transaction = storage.writeTransaction();
    ResultEntry::Protocol protocol;
    protocol.name = "protocol";
    const ResultEntry result = transaction->addResult("after migration", protocol, CycleRange{0, 2, 1}, {}, {});
    EXPECT_TRUE(transaction->commit());
    storage.close();
    // Reads by path on purpose. On POSIX systems a handle opened before a rename keeps pointing at
    // the replaced file, so a stale connection could commit successfully and the row would still
    // be missing here.
    EXPECT_EQ(
        readScalar(m_path, "SELECT name FROM segmentation_result WHERE id = " + std::to_string(result.id.value())),
        "after migration");
}

// Construction alone does not make the storage usable, and close() takes it back to the same
// refusing state.
TEST_F(SegmentationStorageTest, TransactionsBeforeOpenAndAfterCloseAreRefused)
{
    Sqlite3SegmentationStorage storage(m_path.string());
    expectLoggedThrow<RuntimeError>([&] { storage.readTransaction(); }, NOT_INITIALIZED);
    expectLoggedThrow<RuntimeError>([&] { storage.writeTransaction(); }, NOT_INITIALIZED);
    storage.open();
    storage.close();
    expectLoggedThrow<RuntimeError>([&] { storage.readTransaction(); }, NOT_INITIALIZED);
    expectLoggedThrow<RuntimeError>([&] { storage.writeTransaction(); }, NOT_INITIALIZED);
}

TEST_F(SegmentationStorageTest, MissingMetricDefinitionsFailTheOpenWithTheReadersMessage)
{
    TemporaryDir resources;
    const auto override = std::make_shared<boost::filesystem::path>(resources.path().string());
    zv::tests::pushTestingResourcesPath(override);
    const std::string expected =
        "File does not exist: "
        + (boost::filesystem::path(resources.path().string()) / "localstorage" / "metrics.json").string();

    Sqlite3SegmentationStorage storage(m_path.string());
    EXPECT_EQ(zv::test::messageOf([&] { storage.open(); }), expected);
    // The new file was migrated on a copy: the refused open leaves it empty, and nothing open.
    EXPECT_EQ(std::filesystem::file_size(m_path), 0u);
    EXPECT_FALSE(std::filesystem::exists(m_path.string() + ".migrating"));
    expectLoggedThrow<RuntimeError>([&] { storage.readTransaction(); }, NOT_INITIALIZED);
    // Started only now, so the log holds just what close() says after a failed open, not the
    // errors provoked above.
    LogCapture log;
    storage.close();
    EXPECT_FALSE(log.contains("closed while transactions were pending"));
}

TEST_F(SegmentationStorageTest, DestructionWithoutCloseIsReported)
{
    LogCapture log;
    {
        Sqlite3SegmentationStorage storage(m_path.string());
        storage.open();
    }
    EXPECT_TRUE(log.contains("Seg file has not been closed properly.", spdlog::level::err));

    // Without this the message from the first storage would still be in the capture and fail the
    // check below.
    log.clear();
    {
        // The report depends on a successful open() without close(), not on construction, so this
        // one must be silent.
        Sqlite3SegmentationStorage neverOpened(m_path.string());
    }
    EXPECT_FALSE(log.contains("Seg file has not been closed properly."));
}

TEST_F(SegmentationStorageTest, OpeningAnUnopenableFileRaises)
{
    const std::filesystem::path folderPath = m_folder / "a folder";
    std::filesystem::create_directory(folderPath);
    // The constructor itself throws, with no call to open(): SQLite cannot open a directory as a
    // database.
    const std::string message = zv::test::messageOf([&] { Sqlite3SegmentationStorage storage(folderPath.string()); });
    // rfind with position 0 can only match at the start, making this a prefix test. The rest is
    // SQLite's own wording, which is left unchecked here.
    EXPECT_EQ(message.rfind("Can't open or create database " + folderPath.string() + ": ", 0), 0u) << message;
}

TEST_F(SegmentationStorageTest, AnUnopenableFileKeepsSqlitesMessageAsTheCause)
{
    const std::filesystem::path folderPath = m_folder / "a folder";
    std::filesystem::create_directory(folderPath);
    try {
        Sqlite3SegmentationStorage storage(folderPath.string());
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& e) {
        const std::string message = e.what();
        // An empty cause would let the comparison below pass with nothing after the colon.
        EXPECT_FALSE(e.cause().empty());
        EXPECT_EQ(message, "Can't open or create database " + folderPath.string() + ": " + e.cause());
    }
}

struct StaticQuestionCase
{
    // Becomes the suffix of the test name, where GoogleTest accepts only letters, digits and
    // underscores: hence "version8" here beside the content "version 8".
    const char* name;
    const char* content; // nullptr: no file; "sql:" prefix: a database made of the rest
    bool expected;
};

class StaticMigrationQuestionTest : public ::testing::TestWithParam<StaticQuestionCase>
{
};

TEST_P(StaticMigrationQuestionTest, AnswersWithoutChangingOrCreatingTheFile)
{
    const StaticQuestionCase& question = GetParam();
    TemporaryDir folder;
    const std::filesystem::path path = folder / "question.seg";
    if (question.content) {
        const std::string content = question.content;
        // Two contents are keywords that build a database; other text is written to the file as it
        // stands.
        if (content == "newest") {
            Sqlite3SegmentationStorage storage(path.string());
            storage.open();
            storage.close();
        } else if (content == "version 8") {
            writeDatabase(path, statement::scripts::creation() + test::olderVersionRow(8, "1.8.2.1346"));
        } else {
            folder.writeFile("question.seg", content);
        }
    }
    // Taken after the file has been built and closed, so a later difference can only come from the
    // question itself.
    const std::string before = question.content ? zv::test::readFile(path) : std::string();

    EXPECT_EQ(Sqlite3SegmentationStorage::isMigrationRequired(path.string()), question.expected);
    // For the missing case this expects false: asking must not create the file, as an SQLite open
    // with the create flag could.
    EXPECT_EQ(std::filesystem::exists(path), question.content != nullptr);
    if (question.content) {
        EXPECT_EQ(zv::test::readFile(path), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, StaticMigrationQuestionTest,
                         ::testing::Values(StaticQuestionCase{"missing", nullptr, false},
                                           StaticQuestionCase{"garbage",
                                                              "this is no database at all, not even "
                                                              "close to one; just text.",
                                                              false},
                                           StaticQuestionCase{"newest", "newest", false},
                                           StaticQuestionCase{"version8", "version 8", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionSettingsTest, ConnectionsAreDefensiveAndDoNotTrustTheSchema)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    statement::hardenConnection(db);

    int defensive = -1;
    // Passing -1 leaves the setting as it is and only reports it. The variable also starts at -1,
    // so a value that was never written cannot pass for 0 or 1.
    EXPECT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive), SQLITE_OK);
    EXPECT_EQ(defensive, 1);
    int trusted = -1;
    EXPECT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted), SQLITE_OK);
    EXPECT_EQ(trusted, 0);
    // Defensive: the schema table cannot be written even with writable_schema asked for.
    EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t (a); PRAGMA writable_schema = ON;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_NE(sqlite3_exec(db, "UPDATE sqlite_schema SET sql = 'CREATE TABLE t (b)' WHERE name = 't';", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

} // namespace
} // namespace zv::storage
