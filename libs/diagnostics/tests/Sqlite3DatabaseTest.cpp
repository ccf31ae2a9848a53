#include "DiagnosticsFile.h"
#include "Sqlite3Database.h"

#include <definitions/sarnik/zv_paths.h>
#include <foundation/DateTime.h>
#include <foundation/VersionNumber.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

namespace zv::diagnostics {
namespace {

namespace fs = boost::filesystem;
using test::DiagnosticsFile;

const std::string INSTALLED_SCHEMA = zv::test::readFile(std::filesystem::path(getResourcesPath().string())
                                                        / "localstorage" / "create_diagnostics_schema.sql");

TEST(Sqlite3Database, InstalledSchemaIsBesideTheBinaries)
{
    EXPECT_NE(INSTALLED_SCHEMA.find("CREATE TABLE IF NOT EXISTS context"), std::string::npos);
}

struct FailureCase
{
    std::string name;
    /// Text of the schema script; nullopt: no script; "<folder>": a folder in its place.
    std::optional<std::string> schema;
    bool fileInMissingFolder = false;
    std::function<std::string(const std::string& schemaPath, const std::string& filePath)> message;
    bool fileLeft = true;
};

const std::string WITHOUT_EVENT_TABLE = R"(
CREATE TABLE schema_version (software_version TEXT, created TEXT);
CREATE TABLE context (id INTEGER PRIMARY KEY, name TEXT, start INTEGER, stop INTEGER, parent INTEGER,
                      thread INTEGER, value INTEGER);
)";

const std::vector<FailureCase> FAILURES = {
    {"MissingSchema", std::nullopt, false,
     [](const std::string& schema, const std::string&) { return "Missing diagnostics schema " + schema; }, false},
    {"FileCannotBeCreated", INSTALLED_SCHEMA, true,
     [](const std::string&, const std::string& file) {
         return "Can't create diagnostics file " + file + ": unable to open database file";
     }},
    {"SchemaCannotBeRead", "<folder>", false,
     [](const std::string& schema, const std::string&) { return "Could not open diagnostics schema " + schema; }},
    {"SchemaScriptFails", "CREATE TABLE broken (;", false,
     [](const std::string&, const std::string&) { return std::string(R"(near ";": syntax error)"); }},
    {"SchemaVersionRowRefused",
     "CREATE TABLE schema_version (software_version TEXT, created TEXT CONSTRAINT refused CHECK (0));", false,
     [](const std::string&, const std::string&) {
         return std::string("Creating schema - CHECK constraint failed: refused");
     }},
    {"FirstWriteStatementCannotBePrepared",
     "CREATE TABLE schema_version (software_version TEXT, created TEXT); CREATE TABLE context (id INTEGER);", false,
     [](const std::string&, const std::string&) {
         return std::string("INSERT INTO context (id, name, start, stop, parent, thread, value) VALUES (?1, ?2, ?3, "
                            "NULL, ?4, ?5, ?6); - table context has no column named name");
     }},
    {"LastWriteStatementCannotBePrepared", WITHOUT_EVENT_TABLE, false,
     [](const std::string&, const std::string&) {
         return std::string("INSERT INTO event (context_id, time, thread, file, line, variable, message) VALUES "
                            "(?1, ?2, ?3, ?4, ?5, ?6, ?7); - no such table: event");
     }},
};

class Sqlite3DatabaseFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(Sqlite3DatabaseFailure, IsLoggedAndThrownWithItsMessage)
{
    const FailureCase& failure = GetParam();
    zv::test::TemporaryDir resources;
    const auto override = std::make_shared<fs::path>(resources.path().string());
    tests::pushTestingResourcesPath(override);
    const fs::path schemaPath = fs::path(resources.path().string()) / "localstorage" / "create_diagnostics_schema.sql";
    if (failure.schema == "<folder>")
        std::filesystem::create_directories(schemaPath.string());
    else if (failure.schema)
        resources.writeFile("localstorage/create_diagnostics_schema.sql", *failure.schema);

    zv::test::TemporaryDir folder;
    const fs::path file = failure.fileInMissingFolder ? fs::path((folder / "missing").string()) / "run.diag"
                                                      : fs::path((folder / "run.diag").string());
    const std::string expected = failure.message(schemaPath.string(), file.string());

    zv::test::LogCapture log;
    try {
        Sqlite3Database database(file);
        FAIL() << "no error";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(error.what(), expected);
    }
    EXPECT_TRUE(test::logged(log, "Sqlite3Database", expected, spdlog::level::err)) << expected;
    EXPECT_EQ(fs::exists(file), failure.fileLeft && !failure.fileInMissingFolder);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sqlite3DatabaseFailure, ::testing::ValuesIn(FAILURES),
                         [](const auto& info) { return info.param.name; });

TEST(Sqlite3Database, MissingSchemaLeavesAnExistingFileWhereItIs)
{
    zv::test::TemporaryDir resources;
    const auto override = std::make_shared<fs::path>(resources.path().string());
    tests::pushTestingResourcesPath(override);
    zv::test::TemporaryDir folder;
    folder.writeFile("run.diag", "earlier");

    EXPECT_THROW(Sqlite3Database(fs::path((folder / "run.diag").string())), RuntimeError);
    EXPECT_EQ(zv::test::readFile(folder / "run.diag"), "earlier");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(Sqlite3Database, RecordsTheRunningVersionAndTheStartTime)
{
    zv::test::TemporaryDir folder;
    const fs::path file((folder / "run.diag").string());
    const auto before = currentDateTime();
    {
        Sqlite3Database database(file);
    }
    const auto after = currentDateTime();

    DiagnosticsFile read(file);
    const auto rows = read.schemaVersions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].softwareVersion, VersionNumber::currentVersion.str(false));
    const auto created = dateTimeFromIsoString(rows[0].created);
    ASSERT_FALSE(created.is_not_a_date_time()) << rows[0].created;
    EXPECT_LE(before, created);
    EXPECT_LE(created, after);
    EXPECT_EQ(read.contexts().size(), 0u);
    EXPECT_EQ(read.events().size(), 0u);
}

TEST(Sqlite3Database, StoresTextsAsTheBytesTheCallersGave)
{
    zv::test::TemporaryDir folder;
    const fs::path file((folder / "run.diag").string());
    const std::string withZero("cycle\0tail", 10);
    const std::string utf8 = "Zelle \xC3\xBC \xE2\x86\x92 \xF0\x9F\x94\xAC";
    {
        Sqlite3Database database(file);
        EXPECT_TRUE(database.insertContext(1, withZero, 10, 0, 7, std::nullopt));
        EXPECT_TRUE(database.insertEvent(1, 11, 7, utf8, 3, withZero, utf8));
        EXPECT_TRUE(database.insertEvent(1, 12, 7, "", 4, "", ""));
    }
    DiagnosticsFile read(file);
    EXPECT_EQ(read.contexts().at(1).name, withZero);
    const auto events = read.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].file, utf8);
    EXPECT_EQ(events[0].variable, withZero);
    EXPECT_EQ(events[0].message, utf8);
    EXPECT_EQ(events[1].variable, "");
    EXPECT_EQ(read.scalar("SELECT group_concat(typeof(file) || typeof(variable) || typeof(message)) FROM event"),
              "texttexttext,texttexttext");
    EXPECT_EQ(read.scalar("SELECT length(CAST(name AS BLOB)) FROM context WHERE id = 1"), "10");
}

TEST(Sqlite3Database, WritesEveryColumnAsGiven)
{
    zv::test::TemporaryDir folder;
    const fs::path file((folder / "run.diag").string());
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    {
        Sqlite3Database database(file);
        EXPECT_TRUE(database.insertContext(0, "Global", 1, 0, 100, 0));
        EXPECT_TRUE(database.insertContext(5, "Cycle", 2, 0, 101, std::nullopt));
        EXPECT_TRUE(database.insertContext(6, "Counter", 3, 5, 102, -big));
        EXPECT_TRUE(database.updateContextValue(5, big));
        EXPECT_TRUE(database.updateContextStop(6, 40));
        EXPECT_TRUE(database.insertEvent(5, 41, 103, "Step.cpp", 77, "frames", "12"));
    }
    DiagnosticsFile read(file);
    const auto contexts = read.contexts();
    ASSERT_EQ(contexts.size(), 3u);
    const auto& global = contexts.at(0);
    EXPECT_EQ(global.name, "Global");
    EXPECT_EQ(global.start, 1);
    EXPECT_FALSE(global.stop);
    EXPECT_EQ(global.parent, 0);
    EXPECT_EQ(global.thread, 100);
    EXPECT_EQ(global.value, 0);
    EXPECT_EQ(contexts.at(5).value, big);
    EXPECT_EQ(contexts.at(5).stop, std::nullopt);
    EXPECT_EQ(contexts.at(6).value, -big);
    EXPECT_EQ(contexts.at(6).parent, 5);
    EXPECT_EQ(contexts.at(6).stop, 40);
    const auto events = read.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].contextId, 5);
    EXPECT_EQ(events[0].time, 41);
    EXPECT_EQ(events[0].thread, 103);
    EXPECT_EQ(events[0].file, "Step.cpp");
    EXPECT_EQ(events[0].line, 77);
    EXPECT_EQ(events[0].variable, "frames");
    EXPECT_EQ(events[0].message, "12");
}

TEST(Sqlite3Database, FailedWriteIsLoggedAndLaterWritesGoOn)
{
    zv::test::TemporaryDir folder;
    const fs::path file((folder / "run.diag").string());
    zv::test::LogCapture log;
    {
        Sqlite3Database database(file);
        EXPECT_TRUE(database.insertContext(3, "first", 1, 0, 1, std::nullopt));
        EXPECT_FALSE(database.insertContext(3, "again", 2, 0, 1, std::nullopt));
        EXPECT_TRUE(database.insertContext(4, "next", 3, 0, 1, std::nullopt));
    }
    const auto failures = log.matching("Failed to execute statement: UNIQUE constraint failed: context.id");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, spdlog::level::err);
    const auto contexts = DiagnosticsFile(file).contexts();
    ASSERT_EQ(contexts.size(), 2u);
    EXPECT_EQ(contexts.at(3).name, "first");
    EXPECT_EQ(contexts.at(4).name, "next");
}

TEST(Sqlite3Database, EarlierFileIsKeptAsideUnderItsCreationTime)
{
    zv::test::TemporaryDir folder;
    const fs::path file((folder / "run.diag").string());
    const auto before = boost::posix_time::second_clock::universal_time();
    folder.writeFile("run.diag", "not even a database");
    for (int recording = 0; recording < 2; ++recording) {
        Sqlite3Database database(file);
        EXPECT_TRUE(database.insertContext(recording + 1, "run", 0, 0, 1, std::nullopt));
    }
    const auto after = boost::posix_time::second_clock::universal_time();

    // The newest recording is at the path, alone in its file.
    const auto contexts = DiagnosticsFile(file).contexts();
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts.begin()->first, 2);

    std::map<std::string, std::string> kept; // name -> content or first context name
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "run.diag")
            continue;
        // run_<YYYY-MM-DD_HH.MM.SS>[_<n>].diag
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
        ASSERT_EQ(std::sscanf(name.c_str(), "run_%4d-%2d-%2d_%2d.%2d.%2d%n", &year, &month, &day, &hour, &minute,
                              &second, &consumed),
                  6)
            << name;
        ASSERT_EQ(consumed, 23) << name;
        const std::string rest = name.substr(23);
        EXPECT_TRUE(rest == ".diag"
                    || (rest.size() > 6 && rest[0] == '_' && rest.ends_with(".diag")
                        && std::isdigit(static_cast<unsigned char>(rest[1]))))
            << name;
        const boost::posix_time::ptime stamp(boost::gregorian::date(year, month, day),
                                             boost::posix_time::time_duration(hour, minute, second));
        EXPECT_LE(before, stamp) << name;
        EXPECT_LE(stamp, after) << name;
        const std::string content = zv::test::readFile(entry.path());
        kept[name] = content.rfind("SQLite format 3", 0) == 0
                         ? DiagnosticsFile(fs::path(entry.path().string())).contexts().begin()->second.name
                         : content;
    }
    ASSERT_EQ(kept.size(), 2u);
    std::multiset<std::string> contents;
    for (const auto& [name, content] : kept)
        contents.insert(content);
    EXPECT_EQ(contents, (std::multiset<std::string>{"not even a database", "run"}));
}

TEST(Sqlite3Database, FolderAtThePathIsNotMovedAside)
{
    zv::test::TemporaryDir folder;
    std::filesystem::create_directory(folder / "run.diag");
    const fs::path file((folder / "run.diag").string());
    try {
        Sqlite3Database database(file);
        FAIL() << "no error";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Can't create diagnostics file " + file.string() + ": ", 0), 0u)
            << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "run.diag"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

} // namespace
} // namespace zv::diagnostics
