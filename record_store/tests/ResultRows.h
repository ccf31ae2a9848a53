#pragma once

// A new .seg file migrated to the newest schema, with helpers that add the rows a result's
// statement groups hang on (results, locations, measure points, MIPs with real blobs) by plain
// SQL, so that each group is tested on its own.

#include "ScratchDatabase.h"
#include "sqlite3/statement/Utils.h"

#include <cstdint>
#include <string>

namespace zv::storage::test {

/// A MIP frame of rows x columns with distinct samples and full annotations.
statement::MipFrame sampleMip(int rows, int columns);

class ResultFile : public ScratchDatabase
{
public:
    /// Creates and migrates the file (foreign keys on, as the schema layer leaves them).
    ResultFile();

    /// Runs SQL on the connection under test; a failure fails the test with SQLite's message.
    void run(const std::string& sql) const;
    /// Result row id with a unique name; parent 0 means none.
    void addResult(std::int64_t id, std::int64_t parent = 0) const;
    void addPopulation(std::int64_t resultId, std::int64_t number) const;
    void addLocation(std::int64_t id, int wellX, int wellY, int indexInWell) const;
    /// A measure point (location, cycle) and its MIP with image, preview and annotation blobs.
    void addMip(std::int64_t mipId, std::int64_t locationId, std::int64_t cycle) const;
    /// The rows of PRAGMA foreign_key_check through a second connection (empty when sound).
    std::string foreignKeyProblems() const;
};

} // namespace zv::storage::test
