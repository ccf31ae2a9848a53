#include "ScratchDatabase.h"

#include <testsupport/ChildProcess.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <stdexcept>

namespace zv::storage::test {

ScratchDatabase::ScratchDatabase(const std::string& setupSql) : m_path(m_folder / "scratch.seg")
{
    if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open the scratch database");
    // The file lives for one test and no test survives a power cut: waiting on the disk at every
    // commit would only make a loaded machine's tests slow. The journal is kept, so a rollback is
    // what it is on any file.
    if (sqlite3_exec(m_db, "PRAGMA synchronous = OFF;", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot set up the scratch database: " + std::string(sqlite3_errmsg(m_db)));
    if (!setupSql.empty() && sqlite3_exec(m_db, setupSql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot set up the scratch database: " + std::string(sqlite3_errmsg(m_db)));
}

ScratchDatabase::~ScratchDatabase()
{
    sqlite3_close_v2(m_db);
}

std::string ScratchDatabase::scalar(const std::string& sql) const
{
    sqlite3* reader = nullptr;
    std::string result = "<none>";
    if (sqlite3_open_v2(m_path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << m_path << " a second time";
        sqlite3_close_v2(reader);
        return result;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(reader, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot prepare " << sql << ": " << sqlite3_errmsg(reader);
    } else if (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        result = sqlite3_column_type(statement, 0) == SQLITE_NULL
                     ? std::string("NULL")
                     : std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(reader);
    return result;
}

std::string ScratchDatabase::shell(const std::string& sql) const
{
    const auto outcome = zv::test::runProgram({"sqlite3", "-readonly", m_path.string(), sql});
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    return outcome.output;
}

} // namespace zv::storage::test
