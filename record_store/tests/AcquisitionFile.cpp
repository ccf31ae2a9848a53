/*
 * Brings a new scratch database to the current schema before foreign keys go on, so that tests
 * meet enforced constraints, and turns an SQL error into a test failure that lets the test
 * continue.
 */
#include "AcquisitionFile.h"

#include "sqlite3/statement/SegmentationSchema.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace zv::storage::test {

AcquisitionFile::AcquisitionFile()
{
    statement::SegmentationSchema schema(m_file.db());
    EXPECT_FALSE(schema.migrate()) << "a new file is migrated in place";
    run("PRAGMA foreign_keys = ON;");
}

void AcquisitionFile::run(const std::string& sql) const
{
    char* error = nullptr;
    if (sqlite3_exec(m_file.db(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error ? error : "?");
        sqlite3_free(error);
    }
}

} // namespace zv::storage::test
