/*
 * Keeps the transaction commands compiled and ready, so that a call only has to reset and step one
 * of them.
 */
#include "sqlite3/statement/TransactionStatements.h"

namespace zv::storage::statement {

TransactionStatements::TransactionStatements(sqlite3* db)
    : m_begin(db, "BEGIN TRANSACTION", StatementKind::Persistent),
      m_rollback(db, "ROLLBACK TRANSACTION", StatementKind::Persistent),
      m_commit(db, "COMMIT TRANSACTION", StatementKind::Persistent)
{
}

bool TransactionStatements::run(Sqlite3Statement& statement)
{
    // Ends the statement's earlier run first, so the same object can serve one transaction after
    // another.
    statement.reset();
    return statement.execute();
}

bool TransactionStatements::begin()
{
    return run(m_begin);
}

bool TransactionStatements::rollback()
{
    return run(m_rollback);
}

bool TransactionStatements::commit()
{
    return run(m_commit);
}

} // namespace zv::storage::statement
