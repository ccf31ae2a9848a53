/*
 * Owns the one SQLite connection of a segmentation file and hands it, together with a shared lock,
 * to read and write transactions. open compares schema hashes: a current file gets its metric
 * definitions and connection settings, any other goes through migrate, which points the connection
 * at a copy while the migrations run and back again before the copy replaces the file.
 * m_initialized, guarded by m_stateMutex, gates both transaction factories, so open has to succeed
 * before either is used. close and the destructor both end in closeHandle, which releases the
 * handle once.
 */
#include "Sqlite3SegmentationStorage.h"

#include "Sqlite3SegmentationReadTransaction.h"
#include "Sqlite3SegmentationWriteTransaction.h"
#include "content_migrations/ContentMigration.h"
#include "statement/ConnectionSettings.h"
#include "statement/SegmentationMetrics.h"
#include "statement/SegmentationSchema.h"

#include <record_store/Definitions.h>
#include <record_store/detail/RaiseError.h>

#include <definitions/sarnik/zv_paths.h>
#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <foundation/FileUtils.h>
#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zv::storage {

namespace {

using detail::raiseRuntimeError;

std::shared_ptr<spdlog::logger> storageLogger()
{
    return logger::getLogger(detail::STORAGE_LOGGER);
}

/// A connection of our own settings: serialized (the transactions of one file share it across
/// threads) and hardened before anything is read. flags add the open mode.
sqlite3* openConnection(const boost::filesystem::path& path, int flags)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.string().c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        // SQLite usually supplies a handle even when opening fails; it carries the error text and
        // still has to be closed. The text is copied into a string first because it belongs to the
        // handle.
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        raiseRuntimeError(ZV_HERE, "Can't open or create database " + path.string() + ": " + message, message);
    }
    // Nobody owns the handle yet, so a failure to harden it has to close it here.
    try {
        statement::hardenConnection(db);
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return db;
}

void closeConnection(sqlite3* db)
{
    // The v2 form accepts a connection that still has prepared statements and frees it once the
    // last of them is finalized, so transactions that are still alive don't make the close fail.
    const int result = sqlite3_close_v2(db);
    // The text comes from the result code, since the handle may no longer be used after the close.
    if (result != SQLITE_OK)
        storageLogger()->error("{}:{} Closing the segmentation file failed: {}", ZV_HERE, sqlite3_errstr(result));
}

} // namespace

struct Sqlite3SegmentationStorage::Connection
{
    // During migrate this is the copy's handle for a while, and reopen replaces it, so it must be
    // read afresh and not cached across those calls.
    sqlite3* db = nullptr;
    boost::filesystem::path path;
    // Shared with each transaction, so the lock outlives the storage for as long as a transaction
    // exists.
    std::shared_ptr<TransactionLock> transactionLock = std::make_shared<TransactionLock>();
    bool handleClosed = false;

    void closeHandle()
    {
        if (handleClosed)
            return;
        // Set before closing, so the destructor's call after close does nothing and the handle
        // isn't closed twice.
        handleClosed = true;
        closeConnection(db);
    }
};

Sqlite3SegmentationStorage::Sqlite3SegmentationStorage(const boost::filesystem::path& path)
    : m_connection(std::make_unique<Connection>())
{
    m_connection->path = path;
    m_connection->db = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Sqlite3SegmentationStorage::~Sqlite3SegmentationStorage()
{
    {
        std::lock_guard state(m_stateMutex);
        if (m_initialized)
            storageLogger()->error("{}:{} Seg file has not been closed properly.", ZV_HERE);
    }
    // Transactions still alive find the file closed from now on instead of a released handle.
    Connection& connection = *m_connection;
    connection.transactionLock->closeConnection([&connection] { connection.closeHandle(); });
}

bool Sqlite3SegmentationStorage::isMigrationRequired()
{
    statement::SegmentationSchema schema(m_connection->db);
    return schema.schemaHash() != statement::SegmentationSchema::latestSchemaHash();
}

bool Sqlite3SegmentationStorage::isMigrationRequired(const boost::filesystem::path& path)
{
    try {
        // A question must not leave a new empty file behind, nor change an existing one.
        if (!boost::filesystem::is_regular_file(path))
            return false;
        sqlite3* db = openConnection(path, SQLITE_OPEN_READONLY);
        bool required = false;
        try {
            statement::SegmentationSchema schema(db);
            required = schema.schemaHash() != statement::SegmentationSchema::latestSchemaHash();
        } catch (...) {
            // The temporary connection is closed before the exception goes on to the outer
            // handler, which answers false.
            closeConnection(db);
            throw;
        }
        closeConnection(db);
        return required;
    } catch (const std::exception&) {
        return false;
    }
}

void Sqlite3SegmentationStorage::open()
{
    try {
        if (isMigrationRequired()) {
            migrate();
        } else {
            updateMetricDefinitions();
            initialize();
        }
    } catch (...) {
        // A refused open leaves no transaction to be had.
        std::lock_guard state(m_stateMutex);
        m_initialized = false;
        throw;
    }
}

void Sqlite3SegmentationStorage::reopen()
{
    closeConnection(m_connection->db);
    // Cleared first, so a failed opening leaves a null pointer behind and not the handle that was
    // just closed.
    m_connection->db = nullptr;
    m_connection->db = openConnection(m_connection->path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

void Sqlite3SegmentationStorage::migrate()
{
    storageLogger()->info("{}:{} Starting migration of seg file", ZV_HERE);
    std::optional<VersionNumber> fileVersion;
    std::unique_ptr<statement::MigratedCopy> copy;
    {
        statement::SegmentationSchema schema(m_connection->db);
        // Read before the schema is migrated, because the content migrations are told the version
        // the file had at the start. The braces end the schema object before the connection is
        // switched.
        fileVersion = schema.fileVersion();
        copy = schema.migrateOnCopy();
    }
    if (!copy) {
        // A database without a file, migrated in place.
        completeMigration(*fileVersion);
        return;
    }
    // The rest of the open works on the copy, which replaces the file only once all of it has
    // succeeded: a refused open leaves the file as it was.
    sqlite3* const original = std::exchange(m_connection->db, copy->db());
    try {
        completeMigration(*fileVersion);
    } catch (...) {
        // Without this the connection would keep pointing at the copy's handle, and the destructor
        // would close that one instead of the file's.
        m_connection->db = original;
        throw;
    }
    m_connection->db = original;
    {
        std::lock_guard state(m_stateMutex);
        // Otherwise the initialize after reopen would return early and leave the new connection
        // without foreign keys, which SQLite switches on per connection.
        m_initialized = false;
    }
    copy->putInPlace();
    // The connection still reads the old, unlinked file.
    reopen();
    initialize();
}

void Sqlite3SegmentationStorage::completeMigration(const VersionNumber& fileVersion)
{
    // Has to come first: the migrations receive this storage, and its transaction factories raise
    // until it is initialized.
    initialize();
    for (ContentMigration* migration : contentMigrations()) {
        // The first migration that reports failure stops the rest, and the exception makes open
        // fail.
        if (!migration->apply(fileVersion, *this)) {
            storageLogger()->warn("{}:{} Could not apply migration {}", ZV_HERE, migration->name());
            raiseRuntimeError(ZV_HERE, "A problem occured during file migration");
        }
    }
    updateMetricDefinitions();
}

void Sqlite3SegmentationStorage::updateMetricDefinitions()
{
    statement::SegmentationSchema schema(m_connection->db);
    statement::SegmentationMetrics metrics(m_connection->db);
    const boost::filesystem::path file = getResourcesPath() / "localstorage" / "metrics.json";
    const MetricDatabase database = MetricDatabase::loadMetricsDatabase(readFile(file));
    metrics.update(metricsAsEntries(database.metrics()), database.dbVersion(), schema);
}

void Sqlite3SegmentationStorage::initialize()
{
    std::lock_guard state(m_stateMutex);
    // A second call changes nothing. The flag is set last, so a failed attempt leaves the storage
    // unusable for transactions.
    if (m_initialized)
        return;
    try {
        const statement::EnableForeignKey enable(m_connection->db);
    } catch (const std::exception& e) {
        storageLogger()->error("{}:{} Initialisation failed: {}", ZV_HERE, e.what());
        raiseRuntimeError(ZV_HERE, "Could not initialise database " + m_connection->path.string(), e.what());
    }
    m_initialized = true;
}

void Sqlite3SegmentationStorage::checkInitialized() const
{
    // The mutex is released on return, before the factories wait for the file's lock. close takes
    // the file's lock first and the mutex second, so waiting for the lock with the mutex held
    // could deadlock with it.
    std::lock_guard state(m_stateMutex);
    if (!m_initialized)
        raiseRuntimeError(ZV_HERE, "SegmentationStorage cannot be used before it has been initialized");
}

std::shared_ptr<SegmentationReadTransaction> Sqlite3SegmentationStorage::readTransaction() const
{
    checkInitialized();
    TransactionLock& lock = *m_connection->transactionLock;
    // Taken before the transaction exists, so a construction that fails has to give the shared
    // hold back in the handler.
    lock.lockShared();
    try {
        return std::make_shared<Sqlite3SegmentationReadTransaction>(m_connection->db, m_connection->transactionLock);
    } catch (...) {
        lock.unlockShared(TransactionLock::callingThread());
        throw;
    }
}

bool Sqlite3SegmentationStorage::heldByCallingThread() const
{
    return m_connection->transactionLock->heldByCallingThread();
}

std::shared_ptr<SegmentationWriteTransaction> Sqlite3SegmentationStorage::writeTransaction()
{
    checkInitialized();
    TransactionLock& lock = *m_connection->transactionLock;
    // Waits without a time limit, where close gives up after a second.
    lock.lock();
    try {
        return std::make_shared<Sqlite3SegmentationWriteTransaction>(m_connection->db, m_connection->transactionLock);
    } catch (...) {
        lock.unlock(TransactionLock::callingThread());
        throw;
    }
}

void Sqlite3SegmentationStorage::close()
{
    TransactionLock& lock = *m_connection->transactionLock;
    const bool won = lock.tryLockUntil(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    if (!won)
        storageLogger()->error("{}:{} Seg file has been closed while transactions were pending", ZV_HERE);
    {
        std::lock_guard state(m_stateMutex);
        Connection& connection = *m_connection;
        lock.closeConnection([&connection] { connection.closeHandle(); });
        m_initialized = false;
    }
    // Only a lock that was won may be released; after the timeout it still belongs to the pending
    // transactions.
    if (won)
        lock.unlock(TransactionLock::callingThread());
}

} // namespace zv::storage
