/*
 * Three kinds of wait share one mutex and one condition variable: writers wait until nobody holds
 * the lock, readers until no writer is active or queued, closing until no use is under way.
 * Because the waiters test different conditions, wake-ups go to all of them; notify_one could pick
 * one that cannot proceed and leave the right one asleep. Holds and uses are counted separately,
 * so closing does not wait for open transactions to end.
 */
#include "TransactionLock.h"

#include <record_store/detail/RaiseError.h>

#include <logging/Logger.h>

namespace zv::storage {

TransactionLock::Holder TransactionLock::callingThread()
{
    // The address of this object is the thread's key in m_holdsByThread. TransactionState keeps a
    // copy of the pointer, so the address cannot be reused while its hold stands.
    thread_local const Holder self = std::make_shared<const int>(0);
    return self;
}

bool TransactionLock::heldByCallingThread() const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_holdsByThread.find(callingThread().get());
    return found != m_holdsByThread.end() && found->second > 0;
}

void TransactionLock::warnIfHeldByCaller() const
{
    // Logged outside the mutex: the log's own locks must never be taken under it.
    if (heldByCallingThread())
        logger::getLogger(detail::STORAGE_LOGGER)
            ->error("{}:{} A thread that holds a transaction of this file asks for another one: it waits for itself "
                    "as soon as a write transaction is requested",
                    ZV_HERE);
}

// The caller holds m_mutex, which is not recursive.
void TransactionLock::noteHeld()
{
    ++m_holdsByThread[callingThread().get()];
}

void TransactionLock::noteReleased(const Holder& holder)
{
    const auto held = m_holdsByThread.find(holder.get());
    // The entry goes with its last hold, so finished threads do not pile up in the map: two holds
    // drop to 1, then to 0 and no entry.
    if (held != m_holdsByThread.end() && --held->second <= 0)
        m_holdsByThread.erase(held);
}

void TransactionLock::lock()
{
    warnIfHeldByCaller();
    std::unique_lock lock(m_mutex);
    ++m_waitingWriters;
    m_changed.wait(lock, [this] { return !m_writer && m_readers == 0; });
    // The wait returns with the mutex held, so no reader can slip in between this decrement and
    // m_writer being set.
    --m_waitingWriters;
    m_writer = true;
    noteHeld();
}

bool TransactionLock::tryLockUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    ++m_waitingWriters;
    const bool won = m_changed.wait_until(lock, deadline, [this] { return !m_writer && m_readers == 0; });
    --m_waitingWriters;
    if (!won) {
        // Readers held back by this attempt may enter now.
        m_changed.notify_all();
        return false;
    }
    m_writer = true;
    noteHeld();
    return true;
}

void TransactionLock::unlock(const Holder& holder)
{
    {
        std::lock_guard lock(m_mutex);
        m_writer = false;
        noteReleased(holder);
    }
    m_changed.notify_all();
}

void TransactionLock::lockShared()
{
    warnIfHeldByCaller();
    std::unique_lock lock(m_mutex);
    // With one reader inside and one writer queued, a second reader waits here until that writer
    // has unlocked or given up.
    m_changed.wait(lock, [this] { return !m_writer && m_waitingWriters == 0; });
    ++m_readers;
    noteHeld();
}

void TransactionLock::unlockShared(const Holder& holder)
{
    bool last = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_readers > 0)
            --m_readers;
        last = m_readers == 0;
        noteReleased(holder);
    }
    if (last)
        m_changed.notify_all();
}

std::int64_t TransactionLock::waitingWriters() const
{
    std::lock_guard lock(m_mutex);
    return m_waitingWriters;
}

void TransactionLock::beginUse()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            ++m_uses;
            return;
        }
    }
    detail::raiseLogicError(ZV_HERE, "Segmentation file is closed");
}

void TransactionLock::endUse()
{
    bool last = false;
    {
        std::lock_guard lock(m_mutex);
        --m_uses;
        // Only closing waits for uses to end, so no wake-up is needed before m_closed is set.
        last = m_uses == 0 && m_closed;
    }
    if (last)
        m_changed.notify_all();
}

bool TransactionLock::isClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void TransactionLock::closeConnection(const std::function<void()>& closeConnection)
{
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        m_changed.wait(lock, [this] { return m_uses == 0; });
    }
    // No use can begin any more; the closing may log, which must not happen under the mutex.
    closeConnection();
}

} // namespace zv::storage
