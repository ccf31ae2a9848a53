#pragma once

// A real SQLite file in a temporary folder, the connection the code under test works on, and
// independent ways to read the file back: a second raw connection and the sqlite3 shell.

#include <testsupport/TemporaryDir.h>

#include <filesystem>
#include <string>

struct sqlite3;

namespace zv::storage::test {

class ScratchDatabase
{
public:
    /// Opens (creates) "scratch.seg" in a new temporary folder and runs setupSql on it. The
    /// connection commits without waiting on the disk (synchronous off): code under test that
    /// opens connections of its own keeps SQLite's durable default on them.
    explicit ScratchDatabase(const std::string& setupSql = {});
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    sqlite3* db() const { return m_db; }
    const std::filesystem::path& path() const { return m_path; }

    /// The first column of the first row through a second connection: its text, "NULL" for a
    /// NULL, "<none>" without a row.
    std::string scalar(const std::string& sql) const;
    /// The sqlite3 shell's output for one SQL text (list mode, "|" between columns).
    std::string shell(const std::string& sql) const;

private:
    zv::test::TemporaryDir m_folder;
    std::filesystem::path m_path;
    sqlite3* m_db = nullptr;
};

} // namespace zv::storage::test
