#pragma once

// Reads a diagnostics file back through SQLite, independently of the writer.

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/common.h>

struct sqlite3;

namespace zv::test {
class LogCapture;
}

namespace zv::diagnostics::test {

struct ContextRow
{
    std::int64_t id = 0;
    std::string name;
    std::int64_t start = 0;
    std::optional<std::int64_t> stop;
    std::int64_t parent = 0;
    std::int64_t thread = 0;
    std::optional<std::int64_t> value;
};

struct EventRow
{
    std::int64_t contextId = 0;
    std::int64_t time = 0;
    std::int64_t thread = 0;
    std::string file;
    std::int64_t line = 0;
    std::string variable;
    std::string message;
};

struct SchemaVersionRow
{
    std::string softwareVersion;
    std::string created;
};

class DiagnosticsFile
{
public:
    /// Opens read-only; fails the current test when the file cannot be opened.
    explicit DiagnosticsFile(const boost::filesystem::path& path);
    ~DiagnosticsFile();
    DiagnosticsFile(const DiagnosticsFile&) = delete;
    DiagnosticsFile& operator=(const DiagnosticsFile&) = delete;

    /// Keyed by id.
    std::map<std::int64_t, ContextRow> contexts() const;
    /// In insertion order.
    std::vector<EventRow> events() const;
    std::vector<SchemaVersionRow> schemaVersions() const;
    /// The first column of the first row of a query, as text ("NULL" for a NULL).
    std::string scalar(const std::string& query) const;

private:
    sqlite3* m_connection = nullptr;
};

/// True when a line at level on "Diagnostics" reads "<source>:<line> <message>" (any line number).
bool logged(const zv::test::LogCapture& log, const std::string& source, const std::string& message,
            spdlog::level::level_enum level);

/// Runs the sqlite3 shell read-only on the file with one SQL text; its standard output.
std::string runSqliteShell(const boost::filesystem::path& file, const std::string& sql);

} // namespace zv::diagnostics::test
