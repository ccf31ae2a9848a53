#pragma once

// An open .seg file kept in SQLite 3. Construction opens (or creates) the database; open brings
// its schema and content up to date and loads the shipped metric definitions; transactions share
// the one connection under the file's lock; close waits up to one second for the transactions
// still holding the lock and then closes the connection all the same, after which every
// operation of those transactions raises.
//
// Every connection is made defensive (no writes to the schema by statements, no functions or
// virtual tables from the schema) before anything is read: a foreign file may carry triggers or
// views.

#include "TransactionLock.h"

#include <record_store/SegmentationStorage.h>

#include <foundation/VersionNumber.h>

#include <boost/filesystem/path.hpp>

#include <memory>
#include <mutex>

struct sqlite3;

namespace zv::storage {

class Sqlite3SegmentationStorage : public SegmentationStorage
{
public:
    /// Opens or creates the database; zv::RuntimeError "Can't open or create database ..." on failure.
    explicit Sqlite3SegmentationStorage(const boost::filesystem::path& path);
    Sqlite3SegmentationStorage(const Sqlite3SegmentationStorage&) = delete;
    Sqlite3SegmentationStorage& operator=(const Sqlite3SegmentationStorage&) = delete;
    /// Logs "Seg file has not been closed properly." when open succeeded and close never came.
    ~Sqlite3SegmentationStorage() override;

    /// A file of an older schema, or a new one, is migrated on a copy, which replaces the file only
    /// once the whole open has succeeded: a refused open leaves the file byte for byte as it was,
    /// and the storage unopened.
    void open() override;
    void close() override;
    std::shared_ptr<SegmentationWriteTransaction> writeTransaction() override;
    std::shared_ptr<SegmentationReadTransaction> readTransaction() const override;
    bool heldByCallingThread() const override;

    /// True when the file's schema is not the newest this software knows.
    bool isMigrationRequired();
    /// The same question about a file that is not open; false when no file exists there (nothing is
    /// created) or it cannot be read. Never throws.
    static bool isMigrationRequired(const boost::filesystem::path& path);

private:
    struct Connection;

    /// The schema migration on a copy of the file, then the content migrations and the metric
    /// definitions on the copy, which then replaces the file.
    void migrate();
    /// Initialises the connection, applies the content migrations and loads the metric definitions.
    void completeMigration(const VersionNumber& fileVersion);
    void updateMetricDefinitions();
    void initialize();
    void checkInitialized() const;
    /// Opens the path again after a migration replaced the file under the connection.
    void reopen();

    std::unique_ptr<Connection> m_connection;
    bool m_initialized = false;
    mutable std::mutex m_stateMutex;
};

} // namespace zv::storage
