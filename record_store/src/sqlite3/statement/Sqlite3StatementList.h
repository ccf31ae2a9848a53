#pragma once

// Statements that run one after the other as one unit (a row and its blob rows). The first
// statement carries the row's ordinary parameters, which the owning group binds on it directly.

#include "Sqlite3Statement.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zv::storage::statement {

class Sqlite3StatementList
{
public:
    explicit Sqlite3StatementList(sqlite3* db);

    void add(const std::string& sql, StatementKind kind, RowCallback callback = nullptr, void* context = nullptr);
    void resetAll();
    void bindBlob(std::size_t statement, int index, const void* data, int size);
    void bindNull(std::size_t statement, int index);
    template <class T>
    void bind(std::size_t statement, int index, const T& value)
    {
        m_statements.at(statement).bind(index, value);
    }
    /// Executes in order; stops at the first failure and returns false.
    bool executeAll();
    std::int64_t lastInsertRowId() const;

    /// In the order added; the owning group binds the row's parameters on the first one.
    std::vector<Sqlite3Statement>& statements() { return m_statements; }

private:
    std::vector<Sqlite3Statement> m_statements;
    sqlite3* m_db;
};

} // namespace zv::storage::statement
