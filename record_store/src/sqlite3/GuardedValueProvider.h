#pragma once

// The provider behind every query a transaction returns: it runs the transaction's provider only
// while the transaction is open and its file's connection is not closed, and raises
// zv::LogicError otherwise, so a query outliving its transaction's hold cannot read the file
// unlocked or touch a closed connection.

#include "TransactionState.h"

#include <record_store/ValueProvider.h>

#include <memory>
#include <utility>

namespace zv::storage {

template <class Entry>
class GuardedValueProvider : public ValueProvider<Entry>
{
public:
    GuardedValueProvider(std::unique_ptr<ValueProvider<Entry>> inner, std::shared_ptr<const TransactionState> state)
        : m_inner(std::move(inner)), m_state(std::move(state))
    {
    }

    std::unique_ptr<ValueProvider<Entry>> clone() const override
    {
        TransactionState::Use use(*m_state);
        return std::make_unique<GuardedValueProvider>(m_inner->clone(), m_state);
    }

    bool next() override
    {
        TransactionState::Use use(*m_state);
        return m_inner->next();
    }

    const Entry& current() const override { return m_inner->current(); }

    std::unique_ptr<ValueProvider<Entry>> snapshot() const override
    {
        return std::make_unique<GuardedValueProvider>(m_inner->snapshot(), m_state);
    }

private:
    std::unique_ptr<ValueProvider<Entry>> m_inner;
    std::shared_ptr<const TransactionState> m_state;
};

} // namespace zv::storage
