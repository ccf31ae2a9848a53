#pragma once

// What the transactions of one open file share with their storage: the reader-writer lock of the
// file and the state of its connection.
//
// The lock prefers writers: once a writer waits, no new reader enters until it has had its turn.
// A hold is not owned by a thread, so a transaction may be ended on another thread than the one
// that began it. A thread that already holds the lock and asks for it again would wait for itself
// as soon as a writer queues; that is logged as an error.
//
// The connection state says whether the storage has closed its connection. Every use of the
// connection by a transaction is counted from its start to its end; closing marks the connection
// closed, waits until no use is under way and only then lets the storage close it, so no
// transaction ever runs a statement on a connection that is being closed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zv::storage {

class TransactionLock
{
public:
    TransactionLock() = default;
    TransactionLock(const TransactionLock&) = delete;
    TransactionLock& operator=(const TransactionLock&) = delete;

    /// Who took a hold: an object of the calling thread's own that outlives the thread as long as
    /// a hold names it (a thread id could be reused by a new thread meanwhile).
    using Holder = std::shared_ptr<const int>;
    static Holder callingThread();

    /// The holds are taken for the calling thread and given back naming it.
    void lock();
    /// False when the deadline passes before the exclusive hold could be taken.
    bool tryLockUntil(std::chrono::steady_clock::time_point deadline);
    void unlock(const Holder& holder);
    void lockShared();
    void unlockShared(const Holder& holder);

    /// Whether the calling thread holds the lock, shared or exclusive, now.
    bool heldByCallingThread() const;

    /// Writers waiting for their hold now (what holds new readers back).
    std::int64_t waitingWriters() const;

    /// zv::LogicError "Segmentation file is closed" once the connection is closed; otherwise
    /// counts one use of the connection until endUse.
    void beginUse();
    void endUse();
    bool isClosed() const;
    /// Marks the connection closed, waits for the uses under way to end, then runs closeConnection.
    void closeConnection(const std::function<void()>& closeConnection);

private:
    // Takes m_mutex for the test and logs after releasing it.
    void warnIfHeldByCaller() const;
    void noteHeld();
    void noteReleased(const Holder& holder);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_readers = 0;
    bool m_writer = false;
    std::int64_t m_waitingWriters = 0;
    // Holds per thread that took them, for the warning about a thread waiting for itself.
    std::map<const int*, std::int64_t> m_holdsByThread;
    bool m_closed = false;
    std::int64_t m_uses = 0;
};

} // namespace zv::storage
