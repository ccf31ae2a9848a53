#pragma once

// Which schema an open .seg file has and how it reaches the newest one. A schema is known by the
// 64-bit FNV-1a hash of its normalised table texts, not by a stored number; the migration list
// walks a file along the chain of those hashes, and every change is recorded in schema_version
// (row 1 holds the current state, the other rows are snapshots of earlier states).
//
// Threads: an object is used by the thread that opens the file or by the transaction that owns
// it; only the first metadata read is guarded, so that two threads asking one object read once.

// Beside this header, so that the fuzzing harness reaches both through "src/...".
#include "Sqlite3Statement.h"

#include <foundation/VersionNumber.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace zv::storage::statement {

/// The versions recorded in the newest schema_version row.
struct SchemaMetadata
{
    std::int64_t versionNumber = 0;
    VersionNumber softwareVersion{0, 0, 0, 0};
};

/// A file's migrated copy, "<file>.migrating" beside it, on a connection of its own (serialized,
/// hardened). Destroying it closes the connection and removes the copy and its journal (or WAL
/// files), unless it was put in place.
class MigratedCopy
{
public:
    /// Removes what an earlier copy of the same file left.
    explicit MigratedCopy(std::filesystem::path target);
    ~MigratedCopy();
    MigratedCopy(const MigratedCopy&) = delete;
    MigratedCopy& operator=(const MigratedCopy&) = delete;

    /// Opens the copy and fills it with the pages of source. zv::RuntimeError on failure.
    void fillFrom(sqlite3* source);
    /// The copy's connection; null once put in place.
    sqlite3* db() const { return m_db; }
    /// Closes the copy's connection and renames the copy over the file, whose permissions it
    /// takes; the folder entry is flushed so that the rename survives a power cut.
    /// zv::RuntimeError when the connection cannot close (a statement is still alive) or the
    /// rename fails; the file is then as it was.
    void putInPlace();

private:
    [[noreturn]] void fail(const std::string& what);
    void close();
    void removeFiles();

    std::filesystem::path m_target;
    std::filesystem::path m_path;
    sqlite3* m_db = nullptr;
    bool m_placed = false;
};

/// One step of the migration list: a script that takes a file from one schema hash to the next.
struct SchemaMigration
{
    std::string name;
    std::uint64_t fromHash = 0;
    std::uint64_t toHash = 0;
    std::string script;
};

class SegmentationSchema
{
public:
    /// The schema version number this software writes.
    static constexpr std::int64_t SCHEMA_VERSION = 8;
    /// The hash of a file without tables (FNV-1a of the empty text).
    static constexpr std::uint64_t EMPTY_SCHEMA_HASH = 0xCBF29CE484222325ULL;

    /// Stores the connection (not owned); reads nothing.
    explicit SegmentationSchema(sqlite3* db);
    SegmentationSchema(const SegmentationSchema&) = delete;
    SegmentationSchema& operator=(const SegmentationSchema&) = delete;
    ~SegmentationSchema();

    /// The hash of the file's current schema, computed afresh.
    std::uint64_t schemaHash();
    /// The toHash of the last migration step.
    static std::uint64_t latestSchemaHash();
    /// The software version recorded in the file; the running version for a file without schema.
    VersionNumber fileVersion();

    /// Brings the file to the newest schema and records the change; failures throw, among them
    /// WrongFileVersion for a file no step starts from.
    ///
    /// A file that already has a schema is migrated on a copy, "<file>.migrating" beside it, which
    /// replaces the file only once every step and the record succeeded; a failure removes the
    /// copy and leaves the file as it was. Returns true when the file was replaced: the
    /// connection given at construction still reads the old, unlinked file and must be reopened
    /// on the same path. A new file (and a database without a file) is migrated in place.
    bool migrate();
    /// The same with another step list (tests inject failing steps through it).
    bool migrate(const std::vector<SchemaMigration>& steps);
    /// The same, but the file is not replaced, a new one included: the migrated copy is handed to
    /// the caller, who puts it in place once it has done its own work on it (or drops it, and the
    /// file stays as it was). Null for a database without a file, migrated in place.
    std::unique_ptr<MigratedCopy> migrateOnCopy();
    std::unique_ptr<MigratedCopy> migrateOnCopy(const std::vector<SchemaMigration>& steps);

    /// Records the metrics version (major and minor) in row 1 after snapshotting it; false when
    /// writing failed. zv::RuntimeError for a version with a non-zero revision or variant.
    bool setMetricsVersion(const VersionNumber& version);

    // Library-internal.

    /// The process-wide migration list, in order.
    static const std::vector<SchemaMigration>& migrations();
    /// The newest schema_version row's versions, read once; version 8 and the running version
    /// when there is no row or it cannot be read.
    const SchemaMetadata& metadata();
    void setMetadata(std::int64_t versionNumber, const VersionNumber& softwareVersion);
    /// The position of the first step starting at hash; logs and throws WrongFileVersion with the
    /// supplied version when there is none.
    static std::size_t findMigration(const std::vector<SchemaMigration>& steps, std::uint64_t hash,
                                     const std::function<VersionNumber()>& version);
    /// Writes the creation row (initial hash of the empty schema) or the snapshot and the upgrade
    /// row; false when a statement failed.
    bool recordSchemaChange(std::uint64_t initialHash, const std::string& applied);
    /// "UPDATE schema_version SET <name>=?1, ..., modified=(SELECT datetime('now')) WHERE ROWID=1;"
    /// over columns followed by operation, software_name, software_version and schema_hash.
    static std::string buildVersionUpdate(std::vector<std::string> columns);
    static std::string normalizeSchemaText(const std::string& text);
    /// 64-bit FNV-1a.
    static std::uint64_t fnv1a(const std::string& bytes);

private:
    /// The copy migrated from the file, or null when it was migrated in place: a database without
    /// a file, or a new file unless newFileOnCopy.
    std::unique_ptr<MigratedCopy> migrateFile(const std::vector<SchemaMigration>& steps, bool newFileOnCopy);
    /// Runs the steps from the file's hash on this object's connection.
    void migrateInPlace(const std::vector<SchemaMigration>& steps, std::uint64_t initial, std::size_t first);

    sqlite3* m_db;
    std::unique_ptr<SchemaMetadata> m_cachedMetadata;
    std::once_flag m_metadataOnce;
};

/// Switches foreign-key enforcement on for the connection; the statement runs at construction.
class EnableForeignKey : public Sqlite3Statement
{
public:
    explicit EnableForeignKey(sqlite3* db);
};

} // namespace zv::storage::statement
