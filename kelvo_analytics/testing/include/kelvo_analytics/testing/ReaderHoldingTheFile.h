#pragma once

// Another connection to a .seg in the middle of a read: while it lives, a commit of the record
// store cannot take the file, as when another program reads it.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace zv::kelvo_analytics::testing {

class ReaderHoldingTheFile
{
public:
    /// Opens the file read-only and begins a read of table.
    ReaderHoldingTheFile(const std::string& path, const std::string& table)
    {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        const std::string read = "BEGIN; SELECT count(*) FROM " + table + ";";
        EXPECT_EQ(sqlite3_exec(m_db, read.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~ReaderHoldingTheFile()
    {
        sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    ReaderHoldingTheFile(const ReaderHoldingTheFile&) = delete;
    ReaderHoldingTheFile& operator=(const ReaderHoldingTheFile&) = delete;

private:
    sqlite3* m_db = nullptr;
};

} // namespace zv::kelvo_analytics::testing
