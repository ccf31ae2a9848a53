#pragma once

// The state one transaction shares with the queries it returned: whether it is still open, the
// file's lock it holds until it ends, and the thread that took that hold.

#include "TransactionLock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zv::storage {

class TransactionState
{
public:
    /// The caller holds the lock already (exclusively when exclusive), taken on this thread.
    TransactionState(std::shared_ptr<TransactionLock> lock, bool exclusive);
    TransactionState(const TransactionState&) = delete;
    TransactionState& operator=(const TransactionState&) = delete;

    /// One use of the connection by the transaction or one of its queries, from construction to
    /// destruction.
    class Use
    {
    public:
        explicit Use(const TransactionState& state);
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use();

    private:
        const TransactionState& m_state;
    };

    bool isOpen() const { return m_open.load(); }
    /// Sets the transaction ended and gives its hold back, once: false when it had ended already.
    bool end();
    /// True once ended; false when the timeout passes first.
    bool waitUntilEnded(std::chrono::milliseconds timeout) const;

private:
    std::shared_ptr<TransactionLock> m_lock;
    const bool m_exclusive;
    const TransactionLock::Holder m_holder;
    std::atomic<bool> m_open{true};
    mutable std::mutex m_endMutex;
    mutable std::condition_variable m_ended;
};

} // namespace zv::storage
