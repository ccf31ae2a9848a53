/*
 * Reads a recorded file back through a read-only SQLite connection and turns its rows into plain
 * structs for tests. The class's queries all run through one helper that prepares, steps and
 * finalizes a statement and hands each row to a callback. SQL errors become failures of the
 * running test rather than exceptions, so callers still receive whatever rows were read. Two free
 * functions stand beside the class: one searches captured log lines, the other runs the sqlite3
 * shell.
 */
#include "DiagnosticsFile.h"

#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <cctype>
#include <functional>

namespace zv::diagnostics::test {

namespace {

// A NULL column gives a null pointer and so reads as an empty string. Taking the length from
// SQLite keeps zero bytes inside a text.
std::string textColumn(sqlite3_stmt* statement, int column)
{
    // Fetched before the length is asked for: SQLite may first convert the value, a number 42
    // becoming the text "42", and the length must be that of the converted bytes.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                 : std::string();
}

std::optional<std::int64_t> optionalColumn(sqlite3_stmt* statement, int column)
{
    // sqlite3_column_int64 turns NULL into 0, so without this test an unset stop would look like a
    // stop at time 0.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

void forEachRow(sqlite3* connection, const std::string& query, const std::function<void(sqlite3_stmt*)>& row)
{
    sqlite3_stmt* statement = nullptr;
    // A query that does not compile fails the test and never reaches the callback, so the caller
    // returns its empty result. There is no statement to finalize in that case.
    if (sqlite3_prepare_v2(connection, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << query << ": " << sqlite3_errmsg(connection);
        return;
    }
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW)
        row(statement);
    // The loop ends on anything but a row; only SQLITE_DONE means that the whole result was read.
    EXPECT_EQ(result, SQLITE_DONE) << query << ": " << sqlite3_errmsg(connection);
    // Needed before the destructor runs: sqlite3_close refuses to close a connection that still
    // has unfinalized statements.
    sqlite3_finalize(statement);
}

} // namespace

DiagnosticsFile::DiagnosticsFile(const boost::filesystem::path& path)
{
    // Without the create flag a missing file is an error, not a new empty database. SQLite
    // normally hands out a connection even when opening fails, which supplies the message here and
    // is closed by the destructor.
    if (sqlite3_open_v2(path.c_str(), &m_connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        ADD_FAILURE() << "cannot open " << path.string() << ": " << sqlite3_errmsg(m_connection);
}

DiagnosticsFile::~DiagnosticsFile()
{
    sqlite3_close(m_connection);
}

std::map<std::int64_t, ContextRow> DiagnosticsFile::contexts() const
{
    std::map<std::int64_t, ContextRow> rows;
    forEachRow(m_connection, "SELECT id, name, start, stop, parent, thread, value FROM context",
               [&rows](sqlite3_stmt* statement) {
                   ContextRow row;
                   row.id = sqlite3_column_int64(statement, 0);
                   row.name = textColumn(statement, 1);
                   row.start = sqlite3_column_int64(statement, 2);
                   row.stop = optionalColumn(statement, 3);
                   row.parent = sqlite3_column_int64(statement, 4);
                   row.thread = sqlite3_column_int64(statement, 5);
                   row.value = optionalColumn(statement, 6);
                   // emplace keeps the first row of a repeated id, so the duplicate is reported
                   // rather than silently lost.
                   EXPECT_TRUE(rows.emplace(row.id, row).second) << "context id " << row.id << " twice";
               });
    return rows;
}

std::vector<EventRow> DiagnosticsFile::events() const
{
    std::vector<EventRow> rows;
    // SQL promises no order without ORDER BY; the tests compare events by position.
    forEachRow(m_connection, "SELECT context_id, time, thread, file, line, variable, message FROM event ORDER BY rowid",
               [&rows](sqlite3_stmt* statement) {
                   EventRow row;
                   row.contextId = sqlite3_column_int64(statement, 0);
                   row.time = sqlite3_column_int64(statement, 1);
                   row.thread = sqlite3_column_int64(statement, 2);
                   row.file = textColumn(statement, 3);
                   row.line = sqlite3_column_int64(statement, 4);
                   row.variable = textColumn(statement, 5);
                   row.message = textColumn(statement, 6);
                   rows.push_back(row);
               });
    return rows;
}

std::vector<SchemaVersionRow> DiagnosticsFile::schemaVersions() const
{
    std::vector<SchemaVersionRow> rows;
    forEachRow(m_connection, "SELECT software_version, created FROM schema_version ORDER BY rowid",
               [&rows](sqlite3_stmt* statement) {
                   rows.push_back({textColumn(statement, 0), textColumn(statement, 1)});
               });
    return rows;
}

// A query without rows gives an empty string. Later rows are stepped through but ignored, so an
// error in one of them still fails the test.
std::string DiagnosticsFile::scalar(const std::string& query) const
{
    std::string result;
    bool first = true;
    forEachRow(m_connection, query, [&](sqlite3_stmt* statement) {
        if (first)
            result = sqlite3_column_type(statement, 0) == SQLITE_NULL ? "NULL" : textColumn(statement, 0);
        first = false;
    });
    return result;
}

bool logged(const zv::test::LogCapture& log, const std::string& source, const std::string& message,
            spdlog::level::level_enum level)
{
    // The leading tab anchors the source name: "Diagnose" does not match inside a longer name that
    // merely ends in it.
    const std::string head = "	" + source + ":";
    for (const auto& line : log.lines()) {
        const auto at = line.text.find(head);
        if (line.level != level || line.text.find("[Diagnostics") == std::string::npos || at == std::string::npos)
            continue;
        // For "Diagnose:52 Cannot start", position begins at the 5 and the loop stops at the blank
        // after 52.
        auto position = at + head.size();
        const auto digits = position;
        while (position < line.text.size() && std::isdigit(static_cast<unsigned char>(line.text[position])))
            ++position;
        // At least one digit is required. Only the blank and the message's own length are
        // compared, so further text after the message is accepted.
        if (position > digits && line.text.compare(position, message.size() + 1, " " + message) == 0)
            return true;
    }
    return false;
}

std::string runSqliteShell(const boost::filesystem::path& file, const std::string& sql)
{
    // Not through Qt: ThreadSanitizer loses track of the parent when Qt starts a process.
    const auto outcome = zv::test::runProgram({"sqlite3", "-batch", "-readonly", file.string(), sql});
    // 127 is the usual exit code for a command that was not found. The check below fails as well
    // then, but this one names the cause.
    EXPECT_NE(outcome.exitCode, 127) << "the sqlite3 shell is not installed (Debian package sqlite3)";
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    return outcome.output;
}

} // namespace zv::diagnostics::test
