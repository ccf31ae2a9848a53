#pragma once

// The three statements that begin, roll back and commit an SQL transaction on one connection.

#include "sqlite3/statement/Sqlite3Statement.h"

namespace zv::storage::statement {

class TransactionStatements
{
public:
    /// Prepares begin, rollback and commit in that order; a failure propagates.
    explicit TransactionStatements(sqlite3* db);

    bool begin();
    bool rollback();
    bool commit();

private:
    static bool run(Sqlite3Statement& statement);

    Sqlite3Statement m_begin;
    Sqlite3Statement m_rollback;
    Sqlite3Statement m_commit;
};

} // namespace zv::storage::statement
