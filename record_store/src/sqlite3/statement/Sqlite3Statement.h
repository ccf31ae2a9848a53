#pragma once

// One SQLite prepared statement on the connection of an open .seg file: prepared once, then
// reset, bound by 1-based parameter number, stepped, and read back by 0-based column number.
//
// SQL is always bound: every value reaches SQLite through a typed binding, and no value text is
// ever written into an SQL string. The SQL texts given here are the library's own constants.
//
// Failed bindings and steps never throw: they are logged on "Storage" and reported by a false
// result (a failed binding also makes every later step refuse), and the statement group above
// decides what to raise. Construction, some column conversions and nextRowOrRaise throw.
//
// Threads: used by one thread at a time, the thread that holds the owning transaction.

#include <record_store/Ids.h>

#include <properties/GroupProperty.h>

#include <boost/date_time/local_time/local_time_types.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace zv::storage::statement {

enum class StatementKind : int
{
    /// Prepared to be run many times (every statement of a statement group).
    Persistent = 0,
    /// Prepared for one query built at run time.
    SingleUse = 1,
    /// Run at once and whole; no prepared statement remains.
    Script = 2,
};

using RowCallback = int (*)(void*, int, char**, char**);

class Sqlite3Statement
{
public:
    /// Prepares the first SQL statement of text (the rest is ignored), or runs all of a script.
    /// zv::RuntimeError "Empty sqlite statement" for an empty text; SqliteError (a std::runtime_error)
    /// carrying the text, and SQLite's message as its cause, when it does not compile or the script
    /// fails (logged first).
    Sqlite3Statement(sqlite3* db, const std::string& sql, StatementKind kind, RowCallback callback = nullptr,
                     void* context = nullptr);
    Sqlite3Statement(Sqlite3Statement&& other) noexcept;
    Sqlite3Statement& operator=(Sqlite3Statement&& other) noexcept;
    Sqlite3Statement(const Sqlite3Statement&) = delete;
    Sqlite3Statement& operator=(const Sqlite3Statement&) = delete;
    virtual ~Sqlite3Statement();

    // Bindings. After one failure no later binding reaches SQLite.
    /// Stored up to the first NUL.
    void bind(int index, const std::string& value);
    void bind(int index, const char* value);
    /// 36 lower-case characters.
    void bind(int index, const boost::uuids::uuid& value);
    /// "YYYY-MM-DD hh:mm:ss" of the wall-clock time in the value's own zone; fraction and zone dropped.
    void bind(int index, const boost::local_time::local_date_time& value);
    /// The record's JSON text.
    void bind(int index, const GroupProperty& value);
    /// A NaN is stored as NULL.
    void bind(int index, double value);
    void bind(int index, bool value);
    void bindInt64(int index, std::int64_t value);
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void bind(int index, I value)
    {
        bindInt64(index, static_cast<std::int64_t>(value));
    }
    template <class Tag>
    void bind(int index, StrongId<Tag> id)
    {
        bindInt64(index, id.value());
    }
    template <class T>
    void bind(int index, const std::optional<T>& value)
    {
        if (value)
            bind(index, *value);
        else
            bindNull(index);
    }
    /// Not copied: the bytes must stay alive until the statement has been stepped.
    void bindBlob(int index, const void* data, int size);
    void bindNull(int index);

    /// Bindings and the failed-binding state stay as they are.
    void reset();
    /// One step of a statement without rows: true on SQLITE_DONE only (a row is a failure).
    bool execute();
    /// One step of a query: true on a row; false at the end (no log) or on a failure (logged).
    bool nextRow();
    /// One step of a query read to its end: true on a row, false at the end. A failing step (an
    /// I/O error, a damaged page, a refused binding) resets the statement and raises
    /// zv::RuntimeError "Failed to read rows (<code>): <SQLite's message>", so that a read cut
    /// short never passes for a complete one.
    bool nextRowOrRaise();
    /// Of the connection, not of this statement.
    std::int64_t lastInsertRowId() const;

    /// The one row of a query, read by reader(*this); std::runtime_error "Step unique failed" when
    /// there is no row, a second row, or a failing step.
    template <class Reader>
    auto stepUnique(Reader&& reader) -> std::invoke_result_t<Reader, Sqlite3Statement&>
    {
        if (!nextRow())
            throw std::runtime_error("Step unique failed");
        auto result = reader(*this);
        if (!execute())
            throw std::runtime_error("Step unique failed");
        return result;
    }

    // Column reads, valid while the statement stands on a row.
    bool isNull(int column) const;
    bool columnBool(int column) const;
    std::int64_t columnInt64(int column) const;
    /// NaN for NULL.
    double columnDouble(int column) const;
    /// Up to the first NUL; empty for NULL.
    std::string columnText(int column) const;
    /// The bytes belong to SQLite until the next step, reset or finalisation.
    std::pair<const void*, int> columnBlob(int column) const;
    /// The stored time in the zone "UTC"; std::runtime_error for a NULL or malformed text.
    boost::local_time::local_date_time columnDateTime(int column) const;
    /// Hyphens optional, braces allowed, either case; std::runtime_error "invalid uuid string".
    boost::uuids::uuid columnUuid(int column) const;
    /// zv::RuntimeError "Wrong cast to group property" when the JSON is not a property group.
    std::shared_ptr<GroupProperty> columnGroupProperty(int column) const;
    /// A record built from its stored property group.
    template <class Record>
    Record column(int column) const
    {
        return Record(*columnGroupProperty(column));
    }

    /// The SQL text with the current bindings written in (for reports).
    std::string expandedSql() const;

private:
    struct Finalizer
    {
        void operator()(sqlite3_stmt* handle) const;
    };

    bool step(int& result);
    void bindFailed(int index, const std::string& value, int code);
    void reportStep(bool timed);

    std::int64_t m_stepStart = 0;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_handle;
    sqlite3* m_db = nullptr;
    bool m_boundOk = true;
};

} // namespace zv::storage::statement
