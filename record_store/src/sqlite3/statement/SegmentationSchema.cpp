/*
 * Identifies a database by a hash of its normalised table texts and runs the migration scripts
 * that lead from that hash to the newest one. A database file that already has tables is copied
 * first; the scripts run on the copy, the resulting schema is hashed again and recorded, and then
 * the copy either replaces the file or goes to the caller. A database without a file is migrated
 * directly, and so is an empty file unless a copy is asked for. Row 1 of schema_version is copied
 * to a new row before each update, so earlier states remain readable.
 */
#include "sqlite3/statement/SegmentationSchema.h"

#include "record_store/WrongFileVersion.h"
#include "record_store/detail/RaiseError.h"
#include "sqlite3/statement/ConnectionSettings.h"
#include "sqlite3/statement/SchemaScripts.h"

#include <foundation/AtomicFile.h>
#include <logging/Logger.h>

#include <QCoreApplication>

#include <sqlite3.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zv::storage::statement {

namespace {

// Entries without SQL text, such as the indexes SQLite creates for UNIQUE constraints, are left
// out. With no entries at all the aggregate still gives one row, holding NULL. Sorting by table
// name keeps the order in which tables were created out of the hash.
constexpr const char* SCHEMA_TEXT =
    "SELECT GROUP_CONCAT(sql) FROM (SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY tbl_name)";
// Row 1 holds the current state and a snapshot keeps the modification time of the state it
// copies, so rows of the same second are told apart by a rule: row 1 first, then the latest
// written.
constexpr const char* METADATA = "SELECT version_number, operation, modified, software_name, software_version FROM "
                                 "schema_version ORDER BY modified DESC, ROWID = 1 DESC, ROWID DESC;";
constexpr const char* CREATION_ROW =
    "INSERT INTO schema_version (version_number, operation, modified, software_name, software_version, schema_hash) "
    "VALUES (?1, 'creation', (SELECT datetime('now')), ?2, ?3, ?4);";
// The star does not include the implicit ROWID, so the copy gets a new one and row 1 stays the row
// to update. It has to run before that update, or the old state is lost.
constexpr const char* SNAPSHOT = "INSERT INTO schema_version SELECT * FROM schema_version WHERE ROWID=1;";
// The standard 64-bit FNV prime, 2^40 + 0x1B3. Another value would change every hash and no file
// would match the migration list.
constexpr std::uint64_t FNV_PRIME = 0x100000001B3ULL;

std::shared_ptr<spdlog::logger> storageLogger()
{
    return logger::getLogger(detail::STORAGE_LOGGER);
}

std::string applicationName()
{
    return QCoreApplication::applicationName().toStdString();
}

std::string runningVersion()
{
    return VersionNumber::currentVersion.str(false);
}

// Makes one pass and continues behind the inserted text, so a replacement is not searched again:
// ",)" to ")" turns ",,)" into ",)". The searched text must not be empty, since find() would then
// match at each position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to)
{
    std::size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        position += to.size();
    }
}

/// The path of the database's file; empty for a temporary or in-memory database, whose name (an
/// in-memory database loaded from bytes is named too) is no file to copy or replace.
std::filesystem::path fileOf(sqlite3* db)
{
    const char* name = sqlite3_db_filename(db, "main");
    if (!name || !*name)
        return {};
    // The name alone does not decide, so the VFS is asked as well. A failed query counts as no
    // file, which makes migrateFile() work in place.
    sqlite3_vfs* vfs = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || !vfs
        || std::string_view(vfs->zName) == "memdb")
        return {};
    return name;
}

bool foreignKeysOn(sqlite3* db)
{
    Sqlite3Statement pragma(db, "PRAGMA foreign_keys;", StatementKind::SingleUse);
    return pragma.nextRow() && pragma.columnInt64(0) == 1;
}

// The list is walked once from front to back, so a step has to stand behind those that produce its
// fromHash, and the newest step has to be last because latestSchemaHash() reads it there. The
// creation step ends at the same hash as the update to V8, so new and upgraded files share the
// final step. Each toHash must equal the hash of the normalised schema its script leaves.
std::vector<SchemaMigration> buildMigrations()
{
    return {
        {"Update to V2: pause information", 0x097A6E0F02FFA160ULL, 0xD68827A25F13F81FULL, scripts::upgradeToV2()},
        {"Update to V3: cell populations", 0xD68827A25F13F81FULL, 0x51955D09AFDE55B4ULL, scripts::upgradeToV3()},
        {"Update to V4: metrics description", 0x51955D09AFDE55B4ULL, 0x2A6848FCEAE7B6F5ULL, scripts::upgradeToV4()},
        {"Update to V5: plot legends", 0x2A6848FCEAE7B6F5ULL, 0x16AC755F6B4CB8D7ULL, scripts::upgradeToV5()},
        {"Update to V6: build number and null metrics", 0x16AC755F6B4CB8D7ULL, 0xF066D53BB4E9BE5AULL,
         scripts::upgradeToV6()},
        {"Update to V7: result hierarchy, protocol types, image blobs, measure points, fluorescence, mask objects",
         0xF066D53BB4E9BE5AULL, 0x0B70600A85F6254BULL, scripts::upgradeToV7()},
        {"Update to V8: add schema hash in schema_version", 0x0B70600A85F6254BULL, 0x81D3AE137618C180ULL,
         scripts::upgradeToV8()},
        {"Create V8 schema", SegmentationSchema::EMPTY_SCHEMA_HASH, 0x81D3AE137618C180ULL, scripts::creation()},
        {"add a column for DB metrics minor version", 0x81D3AE137618C180ULL, 0x473219621605C2FFULL,
         scripts::addMetricsVersionMinor()},
    };
}

} // namespace

// m_path is derived from m_target, which works because m_target is declared first in the class.
MigratedCopy::MigratedCopy(std::filesystem::path target)
    : m_target(std::move(target)), m_path(m_target.string() + ".migrating")
{
    // SQLite would open a leftover file instead of starting an empty one, and could play an old
    // journal back into it.
    removeFiles();
}

MigratedCopy::~MigratedCopy()
{
    // The connection is closed before its files are removed. After a successful putInPlace() there
    // is nothing left to do here.
    close();
    if (!m_placed)
        removeFiles();
}

void MigratedCopy::fillFrom(sqlite3* source)
{
    // SQLite usually supplies a handle even when opening fails; fail() reads the reason from it
    // and the destructor closes it.
    if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr)
        != SQLITE_OK)
        fail("Cannot create the migration copy ");
    hardenConnection(m_db);
    // The pages are read through the source connection, so committed changes still in its WAL file
    // are included. Errors of the backup are kept on the destination, which is where fail() looks.
    sqlite3_backup* backup = sqlite3_backup_init(m_db, "main", source, "main");
    if (!backup)
        fail("Cannot copy the file to migrate into ");
    // A count of -1 copies all pages in one call, and SQLITE_DONE reports that none remain. The
    // backup is finished before either result is tested, so that it is released after a failed
    // step too.
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE || finished != SQLITE_OK)
        fail("Cannot copy the file to migrate into ");
}

void MigratedCopy::putInPlace()
{
    // Unlike sqlite3_close_v2(), this call refuses while a statement is alive, so the file is not
    // renamed under an open connection. Closing the last connection also moves WAL content into
    // the main file, so the one file renamed holds everything.
    if (sqlite3_close(m_db) != SQLITE_OK)
        fail("Cannot close the migration copy ");
    m_db = nullptr;
    std::error_code error;
    // Read before the rename, after which the old file's permissions are gone from this path.
    // Failing to read or set them does not stop the replacement.
    const auto permissions = std::filesystem::status(m_target, error).permissions();
    if (!error)
        std::filesystem::permissions(m_path, permissions, error);
    const FileReplaceResult placed = putFileInPlace(m_path.string(), m_target.string());
    if (!placed.ok())
        detail::raiseRuntimeError(ZV_HERE,
                                  "Cannot replace " + m_target.string() + " by its migrated copy: " + placed.reason);
    // Set only after the rename succeeded; on an earlier failure the destructor still removes the
    // copy.
    m_placed = true;
}

void MigratedCopy::fail(const std::string& what)
{
    // sqlite3_open_v2() leaves a null handle only when it cannot allocate one, hence the fixed
    // text.
    const std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    detail::raiseRuntimeError(ZV_HERE, what + m_path.string() + ": " + reason, reason);
}

void MigratedCopy::close()
{
    // An SQL transaction a failed step left open is rolled back here.
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void MigratedCopy::removeFiles()
{
    // Missing files are the normal case and the destructor calls this, so errors are dropped
    // instead of thrown.
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
    // A file in WAL mode gives its copy the mode too.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        std::filesystem::remove(m_path.string() + suffix, ignored);
}

SegmentationSchema::SegmentationSchema(sqlite3* db) : m_db(db) {}

SegmentationSchema::~SegmentationSchema() = default;

const std::vector<SchemaMigration>& SegmentationSchema::migrations()
{
    // Built on first use and kept for the whole process, so references into the list stay valid.
    static const std::vector<SchemaMigration> steps = buildMigrations();
    return steps;
}

std::uint64_t SegmentationSchema::latestSchemaHash()
{
    return migrations().back().toHash;
}

std::uint64_t SegmentationSchema::fnv1a(const std::string& bytes)
{
    std::uint64_t hash = EMPTY_SCHEMA_HASH;
    for (const char byte : bytes) {
        // Without the cast, a byte of 0x80 or above would be sign-extended where char is signed
        // and would flip the upper 56 bits, giving another hash on those platforms. The
        // multiplication is meant to wrap at 64 bits. An empty text returns the start value, which
        // is EMPTY_SCHEMA_HASH.
        hash ^= static_cast<unsigned char>(byte);
        hash *= FNV_PRIME;
    }
    return hash;
}

// Reduces schema texts that differ only in layout, comments or a few known spellings to one form.
// For example "id INTEGER, -- key" followed by a line "  value FLOAT" becomes
// "idINTEGER,valueREAL". A change here alters the hashes that the migration list is compared with.
std::string SegmentationSchema::normalizeSchemaText(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        // Without a comment find() gives npos, and substr() then keeps the whole line.
        line = line.substr(0, line.find("--"));
        const auto first = line.find_first_not_of(" \t\r\f\v");
        // Blank and comment-only lines stop here; substr() would throw for a start of npos.
        if (first != std::string_view::npos) {
            line = line.substr(first, line.find_last_not_of(" \t\r\f\v") - first + 1);
            for (const char c : line) {
                // Only spaces are dropped inside a line; a tab between two words stays and counts
                // in the hash.
                if (c != ' ')
                    result += c;
            }
        }
        start = end + 1;
    }
    // Runs after the spaces are gone, so the patterns below are written without them.
    replaceAll(result, "FLOAT", "REAL");
    replaceAll(result, "INTEGER_NOT_NULL", "INTEGERNOTNULL");
    // The form SQLite gives a table name after ALTER TABLE ... RENAME TO.
    for (const char* name : {"mip", "metric_value", "mask"})
        replaceAll(result, std::string("\"") + name + "\"", name);
    // Upgraded files append these where a new file declares them elsewhere.
    replaceAll(result, "protocol_version_minorINTEGERDEFAULTNULL,", "");
    // The longer pattern goes first: the next one matches its tail and would leave
    // "FOREIGNKEY(parent_id)" behind.
    replaceAll(result, "FOREIGNKEY(parent_id)REFERENCESsegmentation_result(id)ONDELETECASCADEONUPDATECASCADE", "");
    replaceAll(result, "REFERENCESsegmentation_result(id)ONDELETECASCADEONUPDATECASCADE", "");
    // Removing a last entry leaves its comma, as in "nameTEXT,)", which becomes "nameTEXT)". It
    // therefore has to follow the removals.
    replaceAll(result, ",)", ")");
    return result;
}

std::uint64_t SegmentationSchema::schemaHash()
{
    Sqlite3Statement query(m_db, SCHEMA_TEXT, StatementKind::Persistent);
    // NULL, from a database without tables, becomes the empty text and so hashes to
    // EMPTY_SCHEMA_HASH.
    const std::string text =
        query.stepUnique([](Sqlite3Statement& row) { return row.isNull(0) ? std::string() : row.columnText(0); });
    const std::string normalized = normalizeSchemaText(text);
    storageLogger()->trace("{}:{} Database schema for hash calculation: {}", ZV_HERE, normalized);
    return fnv1a(normalized);
}

const SchemaMetadata& SegmentationSchema::metadata()
{
    // Values already stored by setMetadata() win over the file. Errors are caught inside the
    // lambda, so the call counts as done and a failed read is not repeated; the fallback values
    // stay.
    std::call_once(m_metadataOnce, [this] {
        if (m_cachedMetadata)
            return;
        try {
            Sqlite3Statement query(m_db, METADATA, StatementKind::Persistent);
            if (!query.nextRow())
                detail::raiseRuntimeError(ZV_HERE, "Could not retrieve metadata from database.");
            setMetadata(query.columnInt64(0), VersionNumber::fromFullString(query.columnText(4)));
        } catch (const std::exception&) {
            setMetadata(SCHEMA_VERSION, VersionNumber::currentVersion);
        }
    });
    return *m_cachedMetadata;
}

void SegmentationSchema::setMetadata(std::int64_t versionNumber, const VersionNumber& softwareVersion)
{
    // Replaces the object, so a reference obtained from metadata() must not be kept across this
    // call.
    m_cachedMetadata = std::make_unique<SchemaMetadata>(SchemaMetadata{versionNumber, softwareVersion});
}

VersionNumber SegmentationSchema::fileVersion()
{
    if (schemaHash() == EMPTY_SCHEMA_HASH)
        return VersionNumber::currentVersion;
    return metadata().softwareVersion;
}

// The version comes as a function so that the file is asked for it only on failure. A file already
// at the newest hash fails here too, because no step starts from it; compare schemaHash() with
// latestSchemaHash() before migrating.
std::size_t SegmentationSchema::findMigration(const std::vector<SchemaMigration>& steps, std::uint64_t hash,
                                              const std::function<VersionNumber()>& version)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].fromHash == hash)
            return i;
    }
    storageLogger()->error("{}:{} Cannot upgrade from database version {}", ZV_HERE, hash);
    throw WrongFileVersion(version());
}

bool SegmentationSchema::migrate()
{
    return migrate(migrations());
}

bool SegmentationSchema::migrate(const std::vector<SchemaMigration>& steps)
{
    const auto copy = migrateFile(steps, false);
    if (!copy)
        return false;
    copy->putInPlace();
    // This object's connection still reads the replaced file, so the new versions are set by hand.
    setMetadata(SCHEMA_VERSION, VersionNumber::currentVersion);
    return true;
}

std::unique_ptr<MigratedCopy> SegmentationSchema::migrateOnCopy()
{
    return migrateOnCopy(migrations());
}

std::unique_ptr<MigratedCopy> SegmentationSchema::migrateOnCopy(const std::vector<SchemaMigration>& steps)
{
    return migrateFile(steps, true);
}

std::unique_ptr<MigratedCopy> SegmentationSchema::migrateFile(const std::vector<SchemaMigration>& steps,
                                                              bool newFileOnCopy)
{
    const std::uint64_t initial = schemaHash();
    // Runs before a copy exists, so a file with an unknown schema is rejected without touching the
    // disk.
    const std::size_t first = findMigration(steps, initial, [this] { return fileVersion(); });
    const std::filesystem::path target = fileOf(m_db);
    if (target.empty() || (initial == EMPTY_SCHEMA_HASH && !newFileOnCopy)) {
        migrateInPlace(steps, initial, first);
        return nullptr;
    }
    // A failed step must not leave a file that no step starts from: the steps run on a copy
    // (not in one SQL transaction: their foreign-key pragmas would be ignored inside one, and the
    // table rebuilds would then cascade deletes).
    auto copy = std::make_unique<MigratedCopy>(target);
    copy->fillFrom(m_db);
    if (foreignKeysOn(m_db)) {
        const EnableForeignKey enable(copy->db());
    }
    SegmentationSchema copySchema(copy->db());
    // The hash and the position found for the original hold for the copy as well, since its pages
    // are the same.
    copySchema.migrateInPlace(steps, initial, first);
    return copy;
}

void SegmentationSchema::migrateInPlace(const std::vector<SchemaMigration>& steps, std::uint64_t initial,
                                        std::size_t first)
{
    std::uint64_t current = initial;
    std::string applied;
    for (std::size_t i = first; i < steps.size(); ++i) {
        const SchemaMigration& step = steps[i];
        // Steps of another path are passed over. A file at 0x0B70600A85F6254B starts with the
        // update to V8 at index 6, skips the creation step at 7, whose fromHash is the empty
        // schema, and ends with the step at 8.
        if (step.fromHash != current)
            continue;
        storageLogger()->info("{}:{} Upgrading segmentation schema from {} to {}", ZV_HERE, step.fromHash, step.toHash);
        // A Script statement runs when it is constructed, so the step is finished before its hash
        // is noted.
        const Sqlite3Statement script(m_db, step.script, StatementKind::Script);
        applied += std::to_string(step.toHash) + ";";
        current = step.toHash;
    }
    // Computed from the actual tables instead of taken from current, so a script that leaves other
    // tables than the last toHash promises is noticed before anything is recorded. The target is
    // the built-in list's newest hash, also when another step list was passed.
    const std::uint64_t reached = schemaHash();
    if (reached != latestSchemaHash())
        detail::raiseRuntimeError(ZV_HERE, "Migration failed, unexpected schema: " + std::to_string(reached));
    if (!recordSchemaChange(initial, applied))
        throw WrongFileVersion(metadata().softwareVersion);
    setMetadata(SCHEMA_VERSION, VersionNumber::currentVersion);
}

bool SegmentationSchema::recordSchemaChange(std::uint64_t initialHash, const std::string& applied)
{
    if (initialHash == EMPTY_SCHEMA_HASH) {
        // In a table without rows SQLite gives the first one ROWID 1, the row that later updates
        // address.
        Sqlite3Statement insert(m_db, CREATION_ROW, StatementKind::Persistent);
        insert.bind(1, SCHEMA_VERSION);
        insert.bind(2, applicationName());
        insert.bind(3, runningVersion());
        insert.bind(4, std::to_string(latestSchemaHash()));
        return insert.execute();
    }
    Sqlite3Statement snapshot(m_db, SNAPSHOT, StatementKind::SingleUse);
    if (!snapshot.execute())
        return false;
    // One own column puts version_number at ?1 and the four common ones at ?2 to ?5. The last,
    // schema_hash, receives the decimal hashes of all applied steps, each followed by a semicolon.
    Sqlite3Statement update(m_db, buildVersionUpdate({"version_number"}), StatementKind::Persistent);
    update.bind(1, SCHEMA_VERSION);
    update.bind(2, "upgrade");
    update.bind(3, applicationName());
    update.bind(4, runningVersion());
    update.bind(5, applied);
    return update.execute();
}

bool SegmentationSchema::setMetricsVersion(const VersionNumber& version)
{
    if (version.value(VersionNumber::Patch) != 0 || version.value(VersionNumber::Build) != 0)
        detail::raiseRuntimeError(ZV_HERE,
                                  "Metrics DB version revision and variant are ignored: " + version.str(false));
    Sqlite3Statement snapshot(m_db, SNAPSHOT, StatementKind::SingleUse);
    if (!snapshot.execute())
        return false;
    Sqlite3Statement update(m_db, buildVersionUpdate({"metrics_version", "metrics_version_minor"}),
                            StatementKind::Persistent);
    update.bindInt64(1, static_cast<std::int64_t>(version.value(VersionNumber::Major)));
    update.bindInt64(2, static_cast<std::int64_t>(version.value(VersionNumber::Minor)));
    update.bind(3, "update_metrics");
    update.bind(4, applicationName());
    update.bind(5, runningVersion());
    // The newest hash is recorded without looking at the file, so the file has to be migrated
    // beforehand.
    update.bind(6, std::to_string(latestSchemaHash()));
    return update.execute();
}

// Numbers the parameters in column order, so callers bind their own columns first:
// {"version_number"} gives version_number=?1, operation=?2 and so on up to schema_hash=?5. The
// names go into the SQL text as they are and must be fixed column names.
std::string SegmentationSchema::buildVersionUpdate(std::vector<std::string> columns)
{
    for (const char* name : {"operation", "software_name", "software_version", "schema_hash"})
        columns.emplace_back(name);
    std::string text = "UPDATE schema_version SET ";
    // Each entry can end with a comma because the modified column always follows.
    for (std::size_t i = 0; i < columns.size(); ++i)
        text += columns[i] + "=?" + std::to_string(i + 1) + ", ";
    return text + "modified=(SELECT datetime('now')) WHERE ROWID=1;";
}

EnableForeignKey::EnableForeignKey(sqlite3* db)
    : Sqlite3Statement(db, "PRAGMA foreign_keys = ON;", StatementKind::Script)
{
}

} // namespace zv::storage::statement
