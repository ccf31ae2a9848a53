/*
 * Creates a recording's SQLite file and writes its rows through four statements that are prepared
 * once and reused. open() does the whole setup in a fixed order: find the schema, move an old file
 * aside, create the new one, run the schema script, add the version row, prepare the writes. Each
 * write then binds its values through Binds and runs through execute(), which logs a failure and
 * returns false, whereas a failure during setup throws. close() undoes a complete or a partial
 * setup alike.
 */
#include "Sqlite3Database.h"

#include "LogAndThrow.h"

#include <definitions/sarnik/zv_paths.h>
#include <foundation/AtomicFile.h>
#include <foundation/DateTime.h>
#include <foundation/VersionNumber.h>
#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>
#include <fmt/chrono.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace fs = boost::filesystem;

namespace zv::diagnostics {

namespace {

// The numbers ?1 to ?6 are the indexes given to Binds in insertContext(), so both must change
// together. stop begins as NULL and is filled by UPDATE_STOP; a context that is never stopped
// keeps the NULL.
constexpr const char* INSERT_CONTEXT =
    "INSERT INTO context (id, name, start, stop, parent, thread, value) VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6);";
constexpr const char* UPDATE_VALUE = "UPDATE context SET value = ?1 WHERE id = ?2";
constexpr const char* UPDATE_STOP = "UPDATE context SET stop = ?1 WHERE id = ?2;";
constexpr const char* INSERT_EVENT = "INSERT INTO event (context_id, time, thread, file, line, variable, message) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7);";
constexpr const char* INSERT_SCHEMA_VERSION = "INSERT INTO schema_version (software_version, created) VALUES (?1, ?2);";

// With its length, so that the stored text is every byte the caller gave, zeros included.
int bindText(sqlite3_stmt* statement, int index, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite take its own copy, so text need not outlive the call. An empty
    // string is stored as empty text, not as NULL.
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

/// Keeps the first failing result of a series of binds, which all run.
class Binds
{
public:
    // SQLite refuses to bind to a statement that has been stepped and not reset, so each reuse
    // starts here. The result is ignored because sqlite3_reset only repeats the error of the
    // previous run, which execute() has already logged.
    explicit Binds(sqlite3_stmt* statement) : m_statement(statement) { sqlite3_reset(statement); }

    Binds& integer(int index, std::int64_t value) { return keep(sqlite3_bind_int64(m_statement, index, value)); }
    Binds& text(int index, const std::string& value) { return keep(bindText(m_statement, index, value)); }
    Binds& optionalInteger(int index, std::optional<std::int64_t> value)
    {
        // A missing value becomes NULL, which keeps it apart from a recorded 0.
        return keep(value ? sqlite3_bind_int64(m_statement, index, *value) : sqlite3_bind_null(m_statement, index));
    }

    bool ok() const { return m_result == SQLITE_OK; }

private:
    Binds& keep(int result)
    {
        if (m_result == SQLITE_OK)
            m_result = result;
        return *this;
    }

    sqlite3_stmt* m_statement;
    int m_result = SQLITE_OK;
};

bool execute(sqlite3* connection, sqlite3_stmt* statement, const Binds& binds)
{
    // After a failed bind the step is skipped: a reset keeps old bindings, so the row could
    // otherwise carry a value from the previous write.
    if (binds.ok() && sqlite3_step(statement) == SQLITE_DONE)
        return true;
    logger::getLogger("Diagnostics")
        ->error("{}:{} Failed to execute statement: {}", ZV_HERE, sqlite3_errmsg(connection));
    return false;
}

// For run.diag, n = 1 gives run_STAMP.diag and n = 2 gives run_STAMP_2.diag, with STAMP standing
// for the given stamp; the extension stays last.
fs::path asideName(const fs::path& path, const std::string& stamp, int n)
{
    const std::string suffix = n > 1 ? fmt::format("_{}", n) : std::string();
    return path.parent_path() / (path.stem().string() + "_" + stamp + suffix + path.extension().string());
}

/// Moves an existing file at path aside, under a name stamped with its birth; an empty path when
/// there is nothing to move. A folder at path stays: opening it fails with the usual message.
zv::KeptAside moveAside(const fs::path& path)
{
    struct statx info
    {
    };
    // Any statx failure counts as nothing to move, and opening the file then reports a real
    // problem. With AT_SYMLINK_NOFOLLOW a symbolic link is judged by its own type and times, not
    // by those of its target.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &info) != 0
        || S_ISDIR(info.stx_mode))
        return {};
    // Not every file system records a birth time; the last write is the next best thing.
    const std::time_t seconds = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
    // The stamp has whole seconds, so files born within the same second share it and differ only
    // by n.
    const std::string stamp = fmt::format("{:%Y-%m-%d_%H.%M.%S}", fmt::gmtime(seconds));
    return zv::keepAside(path, [&](int n) { return asideName(path, stamp, n); });
}

} // namespace

Sqlite3Database::Sqlite3Database(const fs::path& path)
{
    // The destructor does not run for a constructor that throws: whatever was opened is closed here.
    try {
        open(path);
    } catch (...) {
        close();
        throw;
    }
}

void Sqlite3Database::open(const fs::path& path)
{
    // Looked for before anything is touched: without a schema the earlier file keeps its name and
    // no new file is created.
    const fs::path schemaPath = getResourcesPath() / "localstorage" / "create_diagnostics_schema.sql";
    boost::system::error_code ignored;
    if (!fs::exists(schemaPath, ignored))
        logAndThrow(ZV_HERE, "Missing diagnostics schema " + schemaPath.string());

    const zv::KeptAside aside = moveAside(path);
    if (!aside.ok())
        logAndThrow(ZV_HERE, "Can't move existing diagnostics file " + path.string() + " aside: " + aside.reason);
    if (!aside.path.empty())
        logger::getLogger("Diagnostics")
            ->info("{}:{} Earlier diagnostics file kept as {}", ZV_HERE, aside.path.string());

    // Native path bytes: no detour through UTF-16 that could alter a name.
    if (sqlite3_open_v2(path.c_str(), &m_connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        logAndThrow(ZV_HERE, "Can't create diagnostics file " + path.string() + ": " + sqlite3_errmsg(m_connection));

    std::string script;
    {
        // fclose must not be given a null pointer; unique_ptr skips its deleter when fopen has
        // failed.
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(schemaPath.c_str(), "rb"), &std::fclose);
        bool read = file != nullptr;
        if (read) {
            char buffer[4096];
            std::size_t count = 0;
            while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
                script.append(buffer, count);
            // fread returns 0 both at the end of the file and on an error, and only ferror tells
            // them apart. On Linux a folder can be opened with "rb" but fails at the first read,
            // so it is caught here.
            read = std::ferror(file.get()) == 0;
        }
        if (!read)
            logAndThrow(ZV_HERE, "Could not open diagnostics schema " + schemaPath.string());
    }

    char* scriptError = nullptr;
    if (sqlite3_exec(m_connection, script.c_str(), nullptr, nullptr, &scriptError) != SQLITE_OK) {
        // Copied before the release below, because logAndThrow() does not return and the buffer of
        // sqlite3_exec would leak.
        const std::string message = scriptError != nullptr ? scriptError : sqlite3_errmsg(m_connection);
        sqlite3_free(scriptError);
        logAndThrow(ZV_HERE, message);
    }

    std::string version;
    std::string created;
    // Turns whatever standard exception these conversions raise into the RuntimeError that the
    // constructor promises.
    try {
        version = VersionNumber::currentVersion.str(false);
        created = dateTimeToIsoString(currentDateTime());
    } catch (const std::exception& error) {
        logAndThrow(ZV_HERE, std::string("Creating schema - ") + error.what());
    }
    // Used once, so it is finalized here on success and failure alike. close() does not know this
    // statement, and sqlite3_close refuses to close a connection that still has one open.
    sqlite3_stmt* statement = nullptr;
    bool written = sqlite3_prepare_v2(m_connection, INSERT_SCHEMA_VERSION, -1, &statement, nullptr) == SQLITE_OK;
    if (written) {
        Binds binds(statement);
        binds.text(1, version).text(2, created);
        written = binds.ok() && sqlite3_step(statement) == SQLITE_DONE;
    }
    // The text belongs to the connection and later calls may overwrite it, so it is copied before
    // the finalize.
    const std::string versionError = written ? std::string() : sqlite3_errmsg(m_connection);
    sqlite3_finalize(statement);
    if (!written)
        logAndThrow(ZV_HERE, "Creating schema - " + versionError);

    // Prepared only now because SQLite resolves table and column names while preparing, so the
    // schema script must have run. When one fails, those before it are already in their members,
    // where close() finds them.
    const std::pair<const char*, sqlite3_stmt**> writes[] = {
        {INSERT_CONTEXT, &m_insertContext},
        {UPDATE_VALUE, &m_updateValue},
        {UPDATE_STOP, &m_updateStop},
        {INSERT_EVENT, &m_insertEvent},
    };
    for (const auto& [text, target] : writes) {
        // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept for long and
        // reused often.
        if (sqlite3_prepare_v3(m_connection, text, -1, SQLITE_PREPARE_PERSISTENT, target, nullptr) != SQLITE_OK)
            logAndThrow(ZV_HERE, std::string(text) + " - " + sqlite3_errmsg(m_connection));
    }
}

Sqlite3Database::~Sqlite3Database()
{
    close();
}

// The statements go first, as sqlite3_close fails with SQLITE_BUSY while any is left. Both SQLite
// calls accept null, so this also works when open() stopped halfway, and the cleared pointers make
// a repeated call harmless.
void Sqlite3Database::close() noexcept
{
    for (sqlite3_stmt** statement : {&m_insertContext, &m_updateValue, &m_updateStop, &m_insertEvent}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    sqlite3_close(m_connection);
    m_connection = nullptr;
}

bool Sqlite3Database::insertContext(std::int64_t id, const std::string& name, std::int64_t start, std::int64_t parent,
                                    std::int64_t thread, std::optional<std::int64_t> value)
{
    Binds binds(m_insertContext);
    binds.integer(1, id).text(2, name).integer(3, start).integer(4, parent).integer(5, thread).optionalInteger(6,
                                                                                                               value);
    return execute(m_connection, m_insertContext, binds);
}

bool Sqlite3Database::updateContextValue(std::int64_t id, std::int64_t value)
{
    Binds binds(m_updateValue);
    // The UPDATE statements take the new value as ?1 and the id as ?2, the reverse of this
    // method's parameter order.
    binds.integer(1, value).integer(2, id);
    return execute(m_connection, m_updateValue, binds);
}

bool Sqlite3Database::updateContextStop(std::int64_t id, std::int64_t stop)
{
    Binds binds(m_updateStop);
    binds.integer(1, stop).integer(2, id);
    return execute(m_connection, m_updateStop, binds);
}

bool Sqlite3Database::insertEvent(std::int64_t contextId, std::int64_t time, std::int64_t thread,
                                  const std::string& file, std::int64_t line, const std::string& variable,
                                  const std::string& message)
{
    Binds binds(m_insertEvent);
    binds.integer(1, contextId)
        .integer(2, time)
        .integer(3, thread)
        .text(4, file)
        .integer(5, line)
        .text(6, variable)
        .text(7, message);
    return execute(m_connection, m_insertEvent, binds);
}

} // namespace zv::diagnostics
