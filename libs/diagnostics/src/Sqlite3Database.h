#pragma once

#include "IDiagnosticsDatabase.h"

#include <boost/filesystem/path.hpp>

struct sqlite3;
struct sqlite3_stmt;

namespace zv::diagnostics {

/// The diagnostics file. Built on the thread that starts a recording, then used and destroyed by
/// the recording thread alone; no lock of its own.
class Sqlite3Database : public IDiagnosticsDatabase
{
public:
    /// Moves a file already at path aside to "<stem>_<creation time, UTC, %Y-%m-%d_%H.%M.%S>
    /// [_<n>]<extension>" (ids restart in every process, so a new recording must not write into
    /// an old file), creates a fresh
    /// file, builds its tables with the installed schema script, adds the schema_version row and
    /// prepares the writes. Throws zv::RuntimeError (already logged) on failure.
    explicit Sqlite3Database(const boost::filesystem::path& path);
    ~Sqlite3Database() override;
    Sqlite3Database(const Sqlite3Database&) = delete;
    Sqlite3Database& operator=(const Sqlite3Database&) = delete;

    [[nodiscard]] bool insertContext(std::int64_t id, const std::string& name, std::int64_t start, std::int64_t parent,
                                     std::int64_t thread, std::optional<std::int64_t> value) override;
    [[nodiscard]] bool updateContextValue(std::int64_t id, std::int64_t value) override;
    [[nodiscard]] bool updateContextStop(std::int64_t id, std::int64_t stop) override;
    [[nodiscard]] bool insertEvent(std::int64_t contextId, std::int64_t time, std::int64_t thread,
                                   const std::string& file, std::int64_t line, const std::string& variable,
                                   const std::string& message) override;

private:
    void open(const boost::filesystem::path& path);
    void close() noexcept;

    sqlite3* m_connection = nullptr;
    sqlite3_stmt* m_insertContext = nullptr;
    sqlite3_stmt* m_updateValue = nullptr;
    sqlite3_stmt* m_updateStop = nullptr;
    sqlite3_stmt* m_insertEvent = nullptr;
};

} // namespace zv::diagnostics
