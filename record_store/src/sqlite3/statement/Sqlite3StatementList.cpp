/*
 * Keeps an ordered run of statements on one connection, each addressed by its position; a repeated
 * run calls resetAll, then the bindings, then executeAll.
 */
#include "sqlite3/statement/Sqlite3StatementList.h"

#include <sqlite3.h>

namespace zv::storage::statement {

Sqlite3StatementList::Sqlite3StatementList(sqlite3* db) : m_db(db) {}

void Sqlite3StatementList::add(const std::string& sql, StatementKind kind, RowCallback callback, void* context)
{
    // Growing the vector moves the statements, so references taken through statements() before an
    // add may dangle.
    m_statements.emplace_back(m_db, sql, kind, callback, context);
}

void Sqlite3StatementList::resetAll()
{
    for (auto& statement : m_statements)
        statement.reset();
}

void Sqlite3StatementList::bindBlob(std::size_t statement, int index, const void* data, int size)
{
    m_statements.at(statement).bindBlob(index, data, size);
}

void Sqlite3StatementList::bindNull(std::size_t statement, int index)
{
    m_statements.at(statement).bindNull(index);
}

bool Sqlite3StatementList::executeAll()
{
    for (auto& statement : m_statements) {
        // Statements that ran before the failure are not undone here.
        if (!statement.execute())
            return false;
    }
    return true;
}

std::int64_t Sqlite3StatementList::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

} // namespace zv::storage::statement
