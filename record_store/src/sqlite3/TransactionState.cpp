/*
 * An open flag is tied to one hold of the file's lock, so the hold goes back only once, whichever
 * thread ends the transaction, and new uses of the connection are refused afterwards.
 */
#include "TransactionState.h"

#include <record_store/detail/RaiseError.h>

#include <logging/Logger.h>

#include <algorithm>

namespace zv::storage {

TransactionState::TransactionState(std::shared_ptr<TransactionLock> lock, bool exclusive)
    : m_lock(std::move(lock)), m_exclusive(exclusive), m_holder(TransactionLock::callingThread())
{
}

TransactionState::Use::Use(const TransactionState& state) : m_state(state)
{
    if (!state.isOpen())
        detail::raiseLogicError(ZV_HERE, "Transaction is closed");
    // If this throws, the destructor does not run, so endUse is not called for a use that was
    // never counted.
    state.m_lock->beginUse();
}

TransactionState::Use::~Use()
{
    m_state.m_lock->endUse();
}

bool TransactionState::end()
{
    {
        // Covers flag and release together, so a waiter that sees the transaction ended also finds
        // its hold given back.
        std::lock_guard lock(m_endMutex);
        if (!m_open.exchange(false))
            return false;
        if (m_exclusive)
            m_lock->unlock(m_holder);
        else
            m_lock->unlockShared(m_holder);
    }
    m_ended.notify_all();
    return true;
}

bool TransactionState::waitUntilEnded(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_endMutex);
    if (!m_open.load())
        return true;
    // A longer wait than a century is no different from one without end, and adding it cannot overflow.
    constexpr std::chrono::milliseconds longest = std::chrono::hours(24 * 365 * 100);
    const auto now = std::chrono::steady_clock::now();
    // A negative timeout counts as zero: -5 ms gives false at once while the transaction is open.
    const auto deadline = now + std::clamp(timeout, std::chrono::milliseconds::zero(), longest);
    return m_ended.wait_until(lock, deadline, [this] { return !m_open.load(); });
}

} // namespace zv::storage
