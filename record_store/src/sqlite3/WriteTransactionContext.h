#pragma once

// The statement groups of one write transaction: those of a read transaction and the statements
// that begin, commit and roll back. Each is made on first use.

#include "ReadTransactionContext.h"
#include "statement/TransactionStatements.h"

#include <memory>
#include <utility>

struct sqlite3;

namespace zv::storage {

struct WriteTransactionContext : ReadTransactionContext
{
    WriteTransactionContext(sqlite3* connection, std::shared_ptr<TransactionState> transactionState)
        : ReadTransactionContext(connection, std::move(transactionState)), transactionStatements(connection)
    {
    }

    LazyStatementGroup<statement::TransactionStatements> transactionStatements;
};

} // namespace zv::storage
