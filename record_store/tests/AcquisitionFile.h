#pragma once

// A new .seg file prepared by the schema migration, with foreign keys on as the storage opens
// files, and a few ways to look into it independently of the statement groups under test.

#include "ScratchDatabase.h"

#include <record_store/SegmentationQuery.h>

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace zv::storage::test {

class AcquisitionFile
{
public:
    AcquisitionFile();

    sqlite3* db() const { return m_file.db(); }
    const std::filesystem::path& path() const { return m_file.path(); }
    /// Runs SQL on the connection under test; a failure fails the test.
    void run(const std::string& sql) const;
    /// Through a second connection (see ScratchDatabase).
    std::string scalar(const std::string& sql) const { return m_file.scalar(sql); }
    /// Through the sqlite3 shell.
    std::string shell(const std::string& sql) const { return m_file.shell(sql); }
    /// What "PRAGMA foreign_key_check" reports; empty for a consistent file.
    std::string foreignKeyProblems() const { return shell("PRAGMA foreign_key_check;"); }

private:
    ScratchDatabase m_file;
};

/// Every entry of a query made from the provider as it stands now.
template <class Provider>
auto entriesOf(const Provider& provider)
{
    using Entry = typename Provider::Entry;
    SegmentationQuery<Entry> query(provider);
    std::vector<Entry> entries;
    for (const Entry& entry : query)
        entries.push_back(entry);
    return entries;
}

} // namespace zv::storage::test
