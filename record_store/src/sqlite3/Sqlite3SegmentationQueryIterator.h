#pragma once

// The SQLite provider behind queries: an SQL text, a row provider of type P (parameters and the
// current entry) and, in a clone, the prepared statement of one iteration. A statement group owns
// the prototype (no statement) and sets its parameters and, for some listings, its SQL text.

#include "ProviderImpl.h"
#include "statement/Sqlite3Statement.h"

#include <record_store/ValueProvider.h>
#include <record_store/detail/RaiseError.h>

#include <memory>
#include <string>
#include <utility>

namespace zv::storage {

template <class P>
class Sqlite3ValueProvider : public ValueProvider<typename P::EntryType>
{
public:
    using Entry = typename P::EntryType;

    /// The prototype form: nothing is prepared.
    Sqlite3ValueProvider(sqlite3* db, const std::string& sql) : m_db(db), m_sql(sql) {}

    /// Prepares the text (single use), copies the row provider as it is now and binds it.
    std::unique_ptr<ValueProvider<Entry>> clone() const override
    {
        auto copy = std::make_unique<Sqlite3ValueProvider>(m_db, m_sql);
        copy->m_statement =
            std::make_unique<statement::Sqlite3Statement>(m_db, m_sql, statement::StatementKind::SingleUse);
        copy->m_provider = m_provider;
        copy->m_statement->reset();
        copy->m_provider.bind(*copy->m_statement);
        return copy;
    }

    std::unique_ptr<ValueProvider<Entry>> snapshot() const override
    {
        auto copy = std::make_unique<Sqlite3ValueProvider>(m_db, m_sql);
        copy->m_provider = m_provider;
        return copy;
    }

    /// zv::LogicError "Cannot iterate on empty query" on a prototype. A failing step ends the rows.
    bool next() override
    {
        if (!m_statement)
            detail::raiseLogicError(ZV_HERE, "Cannot iterate on empty query");
        return m_statement->nextRow() && m_provider.read(*m_statement);
    }

    const Entry& current() const override { return m_provider.entry; }

    /// The row provider, where the owning group stores the parameters.
    P& rowProvider() { return m_provider; }
    const std::string& sql() const { return m_sql; }
    void setSql(const std::string& sql) { m_sql = sql; }

private:
    sqlite3* m_db;
    std::string m_sql;
    std::unique_ptr<statement::Sqlite3Statement> m_statement;
    P m_provider;
};

} // namespace zv::storage
