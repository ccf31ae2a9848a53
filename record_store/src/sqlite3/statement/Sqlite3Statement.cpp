/*
 * Runs one SQLite statement from its preparation to its column values. The constructor compiles
 * the text into m_handle, the bind overloads fill its parameters, and execute, nextRow and
 * nextRowOrRaise go through step, the one place that calls sqlite3_step. m_boundOk links binding
 * and stepping: a refused binding clears it, after which bindings no longer reach SQLite and step
 * refuses to run. For a repeated run the order is reset, bind, step, read columns, because SQLite
 * rejects a binding on a statement that was stepped and not reset. While tracking is on, slow
 * steps are reported with their expanded SQL.
 */
#include "sqlite3/statement/Sqlite3Statement.h"

#include "SqlTrackingSettings.h"
#include "record_store/detail/RaiseError.h"

#include <diagnostics/Diagnose.h>
#include <foundation/DateTime.h>
#include <logging/Logger.h>
#include <zvtools/JsonSerializer.h>

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace zv::storage::statement {

namespace {

std::shared_ptr<spdlog::logger> storageLogger()
{
    return logger::getLogger(detail::STORAGE_LOGGER);
}

// Good for differences only: steady_clock has an arbitrary origin but never runs backwards, so a
// change of the system time cannot distort a measured step.
std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void Sqlite3Statement::Finalizer::operator()(sqlite3_stmt* handle) const
{
    sqlite3_finalize(handle);
}

// A script runs to its end inside the constructor and leaves m_handle null, so there is nothing to
// bind or step afterwards. The callback and its context are used by scripts alone.
Sqlite3Statement::Sqlite3Statement(sqlite3* db, const std::string& sql, StatementKind kind, RowCallback callback,
                                   void* context)
    : m_db(db)
{
    if (sql.empty())
        detail::raiseRuntimeError(ZV_HERE, "Empty sqlite statement");
    if (kind == StatementKind::Script) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), callback, context, &error) != SQLITE_OK) {
            // SQLite allocates the message, so it is copied before being freed; it can be null,
            // hence the fallback.
            const std::string cause = error ? error : "";
            sqlite3_free(error);
            detail::raiseSqliteError(ZV_HERE, "Failed to execute script " + sql + ": " + cause, sql, cause);
        }
        return;
    }
    // The flag tells SQLite that the statement will be kept for long, so that it does not tie up
    // the connection's small lookaside memory.
    const unsigned int flags = kind == StatementKind::Persistent ? SQLITE_PREPARE_PERSISTENT : 0;
    sqlite3_stmt* handle = nullptr;
    const int result = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), flags, &handle, nullptr);
    if (result != SQLITE_OK) {
        // A failed prepare leaves the handle null, and finalising null does nothing, so the
        // message read next is still that of the failed prepare.
        sqlite3_finalize(handle);
        const std::string cause = sqlite3_errmsg(db);
        detail::raiseSqliteError(ZV_HERE, fmt::format("Failed to prepare {}: {} (error code {})", sql, cause, result),
                                 sql, cause);
    }
    m_handle.reset(handle);
}

// The source keeps a null handle, so only one object finalises the statement. m_boundOk travels
// along, so a failed binding is not forgotten by moving. Sqlite3StatementList depends on this
// constructor, because its vector moves the statements when it grows.
Sqlite3Statement::Sqlite3Statement(Sqlite3Statement&& other) noexcept
    : m_stepStart(other.m_stepStart), m_handle(std::move(other.m_handle)), m_db(other.m_db), m_boundOk(other.m_boundOk)
{
}

Sqlite3Statement& Sqlite3Statement::operator=(Sqlite3Statement&& other) noexcept
{
    if (this != &other) {
        m_stepStart = other.m_stepStart;
        // The statement held so far is finalised here.
        m_handle = std::move(other.m_handle);
        m_db = other.m_db;
        m_boundOk = other.m_boundOk;
    }
    return *this;
}

// m_handle finalises the statement; m_db is only borrowed and is not closed.
Sqlite3Statement::~Sqlite3Statement() = default;

// Notes the failure instead of raising it, so a run of bind calls needs no checks in between and
// the next step reports it. Apart from move assignment, nothing here sets the flag back to true,
// reset included.
void Sqlite3Statement::bindFailed(int index, const std::string& value, int code)
{
    storageLogger()->error("{}:{} Could not bind argument {} to {}: {}", ZV_HERE, index, value, code);
    m_boundOk = false;
}

// SQLITE_TRANSIENT makes SQLite take its own copy. The overloads below rely on it, since they pass
// temporary strings that are gone before the step.
void Sqlite3Statement::bind(int index, const std::string& value)
{
    if (!m_boundOk)
        return;
    // Length -1: SQLite stops at the first NUL.
    const int result = sqlite3_bind_text(m_handle.get(), index, value.c_str(), -1, SQLITE_TRANSIENT);
    if (result != SQLITE_OK)
        bindFailed(index, value, result);
}

// A null pointer binds empty text, not an SQL NULL; that takes bindNull.
void Sqlite3Statement::bind(int index, const char* value)
{
    bind(index, std::string(value ? value : ""));
}

void Sqlite3Statement::bind(int index, const boost::uuids::uuid& value)
{
    bind(index, boost::uuids::to_string(value));
}

// Brings the ISO text into the form that columnDateTime reads back by splitting at the blank.
// YYYY-MM-DDThh:mm:ss.fff has its T replaced and is then cut to 19 characters: 10 of date, 1 blank
// and 8 of time.
void Sqlite3Statement::bind(int index, const boost::local_time::local_date_time& value)
{
    std::string text = dateTimeToIsoString(value);
    for (char& c : text) {
        if (c == 'T')
            c = ' ';
    }
    if (text.size() > 19)
        text.resize(19);
    bind(index, text);
}

void Sqlite3Statement::bind(int index, const GroupProperty& value)
{
    if (!m_boundOk)
        return;
    const QByteArray json = propertyToByteArray(value);
    // The length is given explicitly, unlike for plain strings, and SQLite copies the text because
    // json ends with this method.
    const int result =
        sqlite3_bind_text(m_handle.get(), index, json.constData(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    if (result != SQLITE_OK)
        bindFailed(index, json.toStdString(), result);
}

void Sqlite3Statement::bind(int index, double value)
{
    // columnDouble turns the NULL back into a NaN, so a missing number survives the round trip.
    if (std::isnan(value)) {
        bindNull(index);
        return;
    }
    if (!m_boundOk)
        return;
    const int result = sqlite3_bind_double(m_handle.get(), index, value);
    if (result != SQLITE_OK)
        bindFailed(index, fmt::format("{}", value), result);
}

void Sqlite3Statement::bind(int index, bool value)
{
    if (!m_boundOk)
        return;
    const int result = sqlite3_bind_int(m_handle.get(), index, value ? 1 : 0);
    if (result != SQLITE_OK)
        bindFailed(index, value ? "true" : "false", result);
}

void Sqlite3Statement::bindInt64(int index, std::int64_t value)
{
    if (!m_boundOk)
        return;
    const int result = sqlite3_bind_int64(m_handle.get(), index, value);
    if (result != SQLITE_OK)
        bindFailed(index, std::to_string(value), result);
}

void Sqlite3Statement::bindBlob(int index, const void* data, int size)
{
    if (!m_boundOk)
        return;
    // SQLITE_STATIC spares a copy of a possibly large blob; in exchange SQLite reads the caller's
    // memory during the step. A null pointer binds NULL.
    const int result = sqlite3_bind_blob(m_handle.get(), index, data, size, SQLITE_STATIC);
    if (result != SQLITE_OK)
        bindFailed(index, fmt::format("{}", data), result);
}

void Sqlite3Statement::bindNull(int index)
{
    if (!m_boundOk)
        return;
    const int result = sqlite3_bind_null(m_handle.get(), index);
    if (result != SQLITE_OK) {
        storageLogger()->error("{}:{} Could not bind argument {} to NULL: {}", ZV_HERE, index, result);
        m_boundOk = false;
    }
}

void Sqlite3Statement::reset()
{
    // The return value only repeats the error of the latest step, which the stepping method has
    // already reported.
    sqlite3_reset(m_handle.get());
}

bool Sqlite3Statement::step(int& result)
{
    // After a failed binding the parameter would still hold NULL or the value of an earlier run,
    // so the step is refused and result stays untouched. Binding again without a reset is one way
    // to get here, hence the question in the message.
    if (!m_boundOk) {
        storageLogger()->error("{}:{} Not all parameters were successfully bound. Or did you forget to reset?",
                               ZV_HERE);
        return false;
    }
    // The clock is read only while tracking is on; a step is reported only when its start was
    // taken, so that switching tracking on during a step cannot report a meaningless time.
    const bool timed = detail::SqlTrackingSettings::instance().enabled.load(std::memory_order_acquire);
    if (timed)
        m_stepStart = steadyNowNs();
    result = sqlite3_step(m_handle.get());
    reportStep(timed);
    return true;
}

bool Sqlite3Statement::execute()
{
    int result = 0;
    if (!step(result))
        return false;
    // stepUnique leans on this test: it calls execute after the first row, so a second row arrives
    // as SQLITE_ROW and counts as a failure.
    if (result == SQLITE_DONE)
        return true;
    storageLogger()->error("{}:{} Failed to execute statement ({}): {}", ZV_HERE, result, sqlite3_errmsg(m_db));
    return false;
}

bool Sqlite3Statement::nextRow()
{
    int result = 0;
    if (!step(result))
        return false;
    if (result == SQLITE_ROW)
        return true;
    // The end of the rows and a failure both give false, so a caller that must tell them apart
    // needs nextRowOrRaise.
    if (result != SQLITE_DONE)
        storageLogger()->error("{}:{} Failed to execute statement ({}): {}", ZV_HERE, result, sqlite3_errmsg(m_db));
    return false;
}

bool Sqlite3Statement::nextRowOrRaise()
{
    int result = 0;
    if (!step(result))
        detail::raiseRuntimeError(ZV_HERE, "Failed to read rows: not all parameters were bound");
    if (result == SQLITE_ROW)
        return true;
    if (result == SQLITE_DONE)
        return false;
    // Copied before the reset, since the message belongs to the connection and later SQLite calls
    // may overwrite it.
    const std::string cause = sqlite3_errmsg(m_db);
    const std::string message = fmt::format("Failed to read rows ({}): {}", result, cause);
    // A statement stopped in the middle of its rows would keep its read open.
    sqlite3_reset(m_handle.get());
    detail::raiseRuntimeError(ZV_HERE, message, cause);
}

void Sqlite3Statement::reportStep(bool timed)
{
    if (!timed)
        return;
    const auto& settings = detail::SqlTrackingSettings::instance();
    // Asked again because tracking may have been switched off during the step.
    if (!settings.enabled.load(std::memory_order_acquire))
        return;
    // Whole milliseconds, rounded down. With a threshold of 3, a step of 2,999,999 ns counts as 2
    // and is dropped, while 3,000,000 ns is reported.
    const std::int64_t elapsedMs = (steadyNowNs() - m_stepStart) / 1000000;
    if (elapsedMs < settings.thresholdMs.load(std::memory_order_acquire))
        return;
    const auto context = diagnostics::globalContext();
    if (!context)
        return;
    context->addDiagnostic(__FILE__, __LINE__, expandedSql(), std::to_string(elapsedMs));
}

std::string Sqlite3Statement::expandedSql() const
{
    char* expanded = sqlite3_expanded_sql(m_handle.get());
    // SQLite gives null when memory runs out or the text would exceed its length limit; the report
    // then carries an empty text.
    if (!expanded)
        return {};
    std::string text(expanded);
    sqlite3_free(expanded);
    return text;
}

std::int64_t Sqlite3Statement::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

bool Sqlite3Statement::isNull(int column) const
{
    return sqlite3_column_type(m_handle.get(), column) == SQLITE_NULL;
}

bool Sqlite3Statement::columnBool(int column) const
{
    return sqlite3_column_int(m_handle.get(), column) != 0;
}

std::int64_t Sqlite3Statement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_handle.get(), column);
}

double Sqlite3Statement::columnDouble(int column) const
{
    if (isNull(column))
        return std::numeric_limits<double>::quiet_NaN();
    return sqlite3_column_double(m_handle.get(), column);
}

std::string Sqlite3Statement::columnText(int column) const
{
    const unsigned char* text = sqlite3_column_text(m_handle.get(), column);
    // Up to the first NUL, as a C string.
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

std::pair<const void*, int> Sqlite3Statement::columnBlob(int column) const
{
    // The pointer is fetched before the size, because this call may convert the value and the size
    // must be that of the converted form. NULL and a zero-length blob both give a null pointer and
    // 0; isNull tells them apart.
    const void* data = sqlite3_column_blob(m_handle.get(), column);
    return {data, sqlite3_column_bytes(m_handle.get(), column)};
}

boost::local_time::local_date_time Sqlite3Statement::columnDateTime(int column) const
{
    const std::string text = columnText(column);
    const auto blank = text.find(' ');
    // A NULL column arrives as empty text, has no blank and is refused here.
    if (blank == std::string::npos)
        throw std::runtime_error("Invalid date and time: " + text);
    boost::gregorian::date date;
    boost::posix_time::time_duration time;
    // Boost's parsers throw casts and range errors of their own; the callers expect one kind.
    try {
        date = boost::gregorian::from_simple_string(text.substr(0, blank));
        time = boost::posix_time::duration_from_string(text.substr(blank + 1));
    } catch (const std::exception&) {
        throw std::runtime_error("Invalid date and time: " + text);
    }
    // Boost also has special values such as not-a-date-time, which name no point in time.
    if (date.is_special() || time.is_special())
        throw std::runtime_error("Invalid date and time: " + text);
    const boost::local_time::time_zone_ptr utc(new boost::local_time::posix_time_zone("UTC"));
    // The constructor takes its ptime as UTC, and the zone has no offset, so the stored digits
    // come back unshifted.
    return boost::local_time::local_date_time(boost::posix_time::ptime(date, time), utc);
}

boost::uuids::uuid Sqlite3Statement::columnUuid(int column) const
{
    return boost::uuids::string_generator()(columnText(column));
}

std::shared_ptr<GroupProperty> Sqlite3Statement::columnGroupProperty(int column) const
{
    const JsonSerializer serializer(columnText(column));
    auto group = std::dynamic_pointer_cast<GroupProperty>(serializer.deserialize());
    if (!group)
        detail::raiseRuntimeError(ZV_HERE, "Wrong cast to group property");
    return group;
}

} // namespace zv::storage::statement
