/*
 * Checks who may hold the storage's transaction lock at the same time, first on TransactionLock
 * alone and then through transactions of a storage opened on a real file. Other threads take or
 * ask for the lock, and their futures tell the test thread whether a call is still waiting or has
 * returned. A hold is booked on the thread that took it, so tests that need several independent
 * holders take them on threads of their own. The later tests close the storage with and without
 * pending transactions, and let readers count rows while writers commit.
 */
#include "StorageFiles.h"
#include "sqlite3/TransactionLock.h"

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zv::storage {
namespace {

using namespace std::chrono_literals;
using test::OpenedStorage;
using zv::test::expectThrowWithMessage;
using zv::test::LogCapture;

// Upper limit for something that must happen. The waits return as soon as it does, so a passing
// run does not spend this time.
constexpr auto LONG_ENOUGH = 20s;
// How long a thread is given to show that it is blocked (a negative check: it must still wait).
constexpr auto STILL_BLOCKED = 150ms;

/// Waits (yielding) until the lock reports count waiting writers; false after LONG_ENOUGH.
bool waitForWaitingWriters(const TransactionLock& lock, std::int64_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + LONG_ENOUGH;
    // Looks for the exact count, so a value that comes and goes between two looks is missed.
    // Callers should ask for a count that lasts until they act on it.
    while (lock.waitingWriters() != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A timeout counts as blocked. A thread that is merely slow to start looks the same, so false
// proves that the call returned, while true only suggests that it waits.
template <class T>
bool isBlocked(const std::future<T>& future)
{
    return future.wait_for(STILL_BLOCKED) == std::future_status::timeout;
}

// Leaves the result in the future, so get() can still be called afterwards. A future that ended
// with an exception is ready too; the exception appears at get().
template <class T>
bool isDone(const std::future<T>& future)
{
    return future.wait_for(LONG_ENOUGH) == std::future_status::ready;
}

// Three parties in a fixed order: the test thread reads, a writer queues behind it, a second
// reader queues behind the writer. When the first reader leaves, the writer goes in and the second
// reader must go on waiting until the writer has left as well.
TEST(TransactionLockTest, AReaderArrivingWhileAWriterWaitsIsHeldBackUntilTheWriterIsDone)
{
    TransactionLock lock;
    lock.lockShared();
    const TransactionLock::Holder main = TransactionLock::callingThread();

    std::promise<void> writerMayLeave;
    // The writer keeps the lock until the promise is set, which gives the test time to look at the
    // reader while the writer is inside.
    auto writer = std::async(std::launch::async, [&] {
        lock.lock();
        writerMayLeave.get_future().wait();
        lock.unlock(TransactionLock::callingThread());
    });
    // The reader may start only once the writer is counted as waiting. Started earlier, it could
    // share the lock with the test thread and finish at once.
    ASSERT_TRUE(waitForWaitingWriters(lock, 1));

    auto reader = std::async(std::launch::async, [&] {
        lock.lockShared();
        lock.unlockShared(TransactionLock::callingThread());
    });
    EXPECT_TRUE(isBlocked(reader));

    lock.unlockShared(main);
    // The count falls to 0 when the writer gets the lock, so from here on the reader is held back
    // by a writer that is inside, not by one that waits.
    ASSERT_TRUE(waitForWaitingWriters(lock, 0));
    EXPECT_TRUE(isBlocked(reader)) << "a reader entered beside the writer";
    writerMayLeave.set_value();
    EXPECT_TRUE(isDone(writer));
    EXPECT_TRUE(isDone(reader));
}

// The test thread keeps its shared hold throughout, so the exclusive try has to run into its 300
// ms deadline. The reader must then get in beside that hold, which shows that a try given up no
// longer counts as a waiting writer.
TEST(TransactionLockTest, ATimedExclusiveTryGivesUpAndLetsTheReadersItHeldBackIn)
{
    TransactionLock lock;
    lock.lockShared();
    std::promise<void> tryStarted;
    auto attempt = std::async(std::launch::async, [&] {
        tryStarted.set_value();
        return lock.tryLockUntil(std::chrono::steady_clock::now() + 300ms);
    });
    tryStarted.get_future().wait();
    // The second condition is looked at only when the first ran out: on a slow machine the try may
    // have ended before it was ever seen waiting.
    ASSERT_TRUE(waitForWaitingWriters(lock, 1) || attempt.wait_for(0s) == std::future_status::ready);
    auto reader = std::async(std::launch::async, [&] {
        lock.lockShared();
        lock.unlockShared(TransactionLock::callingThread());
    });
    EXPECT_FALSE(attempt.get());
    EXPECT_TRUE(isDone(reader));
    lock.unlockShared(TransactionLock::callingThread());
    // A deadline of now leaves no time to wait, so this succeeds only if the lock is free already.
    EXPECT_TRUE(lock.tryLockUntil(std::chrono::steady_clock::now()));
    lock.unlock(TransactionLock::callingThread());
}

TEST(TransactionLockTest, AThreadAskingAgainWhileItHoldsIsReported)
{
    TransactionLock lock;
    LogCapture log;
    lock.lockShared();
    EXPECT_FALSE(log.contains("asks for another one"));
    // No writer is waiting, so the second request is granted and only reported. Both holds then
    // have to be given back, hence two unlocks.
    lock.lockShared();
    EXPECT_TRUE(log.contains("asks for another one", spdlog::level::err));
    lock.unlockShared(TransactionLock::callingThread());
    lock.unlockShared(TransactionLock::callingThread());

    // Released on another thread, the hold no longer counts for the thread that took it.
    log.clear();
    lock.lockShared();
    // The capture is evaluated on the test thread, so holder stands for that thread although the
    // unlock runs on the new one. The join makes sure that the hold is gone before lock() is
    // called.
    std::thread([&lock, holder = TransactionLock::callingThread()] { lock.unlockShared(holder); }).join();
    lock.lock();
    EXPECT_FALSE(log.contains("asks for another one"));
    lock.unlock(TransactionLock::callingThread());
}

class TransactionLockingTest : public ::testing::Test
{
protected:
    OpenedStorage m_file;
    SegmentationStorage& storage() { return m_file.storage(); }

    // The thread ends as soon as it has the transaction, and the hold lives on in the returned
    // pointer. The test can so keep several readers without its own thread counting as a holder.
    std::shared_ptr<SegmentationReadTransaction> readOnOwnThread()
    {
        return std::async(std::launch::async, [this] { return storage().readTransaction(); }).get();
    }
};

TEST_F(TransactionLockingTest, TwoReadersAtOnceAndAWriterWaitsForBoth)
{
    auto first = readOnOwnThread();
    auto second = readOnOwnThread();
    EXPECT_TRUE(first->isOpen());
    EXPECT_TRUE(second->isOpen());
    EXPECT_EQ(first->countPopulations(ResultId(1)), 0);
    EXPECT_EQ(second->countPopulations(ResultId(1)), 0);

    // The wait happens inside writeTransaction() itself, so the future stays unready until both
    // readers have let go.
    auto writer = std::async(std::launch::async, [this] { return storage().writeTransaction(); });
    EXPECT_TRUE(isBlocked(writer));
    EXPECT_TRUE(first->close());
    EXPECT_FALSE(first->isOpen());
    EXPECT_TRUE(isBlocked(writer)) << "the writer entered while a reader held the file";
    // Destroying the second reader gives its hold back.
    second.reset();
    // Stops the test on failure, because get() on a writer that is still blocked would wait
    // without a limit.
    ASSERT_TRUE(isDone(writer));
    auto transaction = writer.get();
    EXPECT_TRUE(transaction->isOpen());
    EXPECT_TRUE(transaction->commit());
    // Closing again is harmless and releases nothing twice.
    EXPECT_TRUE(first->close());
    EXPECT_TRUE(storage().writeTransaction()->commit());
}

TEST_F(TransactionLockingTest, TheStorageTellsWhetherTheCallingThreadHoldsATransaction)
{
    EXPECT_FALSE(storage().heldByCallingThread());
    // A hold of another thread is not the caller's.
    auto other = readOnOwnThread();
    EXPECT_FALSE(storage().heldByCallingThread());
    auto reader = storage().readTransaction();
    // Two holds on one thread: closing the first must not change the answer, since the second
    // still counts.
    auto second = storage().readTransaction();
    EXPECT_TRUE(storage().heldByCallingThread());
    reader->close();
    EXPECT_TRUE(storage().heldByCallingThread());
    second.reset();
    EXPECT_FALSE(storage().heldByCallingThread());
    // Has to come before the write transaction: this thread would otherwise wait for a reader that
    // only it can release.
    other.reset();
    auto writer = storage().writeTransaction();
    EXPECT_TRUE(storage().heldByCallingThread());
    EXPECT_TRUE(writer->commit());
    EXPECT_FALSE(storage().heldByCallingThread());
}

TEST_F(TransactionLockingTest, ConcurrentClosesOfOneReadTransactionGiveItsHoldBackOnce)
{
    auto reader = storage().readTransaction();
    auto other = readOnOwnThread();
    std::vector<std::thread> closers;
    // All four closes must return true, including those that find the transaction already closed.
    for (int i = 0; i < 4; ++i)
        closers.emplace_back([&reader] { EXPECT_TRUE(reader->close()); });
    for (std::thread& closer : closers)
        closer.join();
    // Had the hold been given back twice, the other reader's would be gone and a writer would enter.
    auto writer = std::async(std::launch::async, [this] { return storage().writeTransaction(); });
    EXPECT_TRUE(isBlocked(writer));
    other->close();
    ASSERT_TRUE(isDone(writer));
    EXPECT_TRUE(writer.get()->commit());
}

TEST_F(TransactionLockingTest, WaitUntilClosedIsWokenByACommitOnAnotherThread)
{
    auto transaction = storage().writeTransaction();
    // With no time to wait, zero or negative, the call just reports that the transaction is still
    // open.
    EXPECT_FALSE(transaction->waitUntilClosed(0ms));
    EXPECT_FALSE(transaction->waitUntilClosed(-5ms));

    // 60 s is more than the 20 s isDone allows, so a future ready in time was woken by the commit
    // and not by its own timeout.
    auto waiter = std::async(std::launch::async, [&] { return transaction->waitUntilClosed(60s); });
    EXPECT_TRUE(isBlocked(waiter));
    std::thread committer([&] { EXPECT_TRUE(transaction->commit()); });
    committer.join();
    ASSERT_TRUE(isDone(waiter));
    EXPECT_TRUE(waiter.get());
    EXPECT_TRUE(transaction->waitUntilClosed(0ms));
    // Added to a clock reading, the largest duration would overflow a nanosecond count. The
    // transaction is closed, so the answer must be true all the same.
    EXPECT_TRUE(transaction->waitUntilClosed(std::chrono::milliseconds::max()));

    // The hold given back on the other thread lets this one write again.
    auto next = storage().writeTransaction();
    EXPECT_TRUE(next->rollback());
}

TEST_F(TransactionLockingTest, CloseWithAReadTransactionHeldGivesUpAfterASecondAndClosesAllTheSame)
{
    auto reader = storage().readTransaction();
    // Fetched while the storage is open but iterated only after the close: begin() is what has to
    // refuse then.
    auto results = reader->getAllResults();
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    m_file.close();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The close waits about a second for the reader; 900 ms leaves some slack below that.
    EXPECT_GE(waited, 900ms);
    EXPECT_TRUE(log.contains("Seg file has been closed while transactions were pending", spdlog::level::err));

    expectThrowWithMessage<LogicError>([&] { reader->getLatestResultId(); }, "Segmentation file is closed");
    expectThrowWithMessage<LogicError>([&] { results.begin(); }, "Segmentation file is closed");
    // Closing the storage does not end the transaction. It stays open until its own close(), and
    // from then on the message speaks of the transaction instead of the file.
    EXPECT_TRUE(reader->isOpen());
    EXPECT_TRUE(reader->close());
    expectThrowWithMessage<LogicError>([&] { reader->getLatestResultId(); }, "Transaction is closed");
    reader.reset();
}

TEST_F(TransactionLockingTest, CloseWithAWriteTransactionHeldRefusesItsLaterOperations)
{
    auto writer = std::async(std::launch::async, [this] { return storage().writeTransaction(); }).get();
    LogCapture log;
    m_file.close();
    EXPECT_TRUE(log.contains("Seg file has been closed while transactions were pending"));
    expectThrowWithMessage<LogicError>([&] { writer->deleteResult(ResultId(1)); }, "Segmentation file is closed");
    // This commit throws and still ends the transaction. The commit after it returns true because
    // there is nothing left to end, not because anything was written.
    expectThrowWithMessage<LogicError>([&] { writer->commit(); }, "Segmentation file is closed");
    EXPECT_FALSE(writer->isOpen());
    EXPECT_TRUE(writer->commit());
}

TEST_F(TransactionLockingTest, CloseWithoutTransactionsReturnsAtOnce)
{
    storage().readTransaction()->close();
    storage().writeTransaction()->commit();
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    m_file.close();
    // The same 900 ms as in the test with a pending reader, here as an upper bound: a close that
    // waited its second would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_FALSE(log.contains("transactions were pending"));
}

// Commits add rows in pairs and nothing deletes any, so a reader that sees whole transactions
// counts an even number. An odd count means that it saw half of one.
TEST_F(TransactionLockingTest, ReadersAndWritersOnManyThreadsSeeWholeTransactions)
{
    constexpr int WRITERS = 2;
    constexpr int READERS = 4;
    constexpr int ROUNDS = 15;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([this, w] {
            for (int round = 0; round < ROUNDS; ++round) {
                auto transaction = storage().writeTransaction();
                // Two rows per transaction: a reader must never see one without the other.
                ResultEntry::Protocol protocol;
                protocol.name = "p" + std::to_string(w);
                transaction->addResult("r" + std::to_string(w) + "-" + std::to_string(round), protocol,
                                       CycleRange{0, 1, 1}, {}, {});
                transaction->addResult("s" + std::to_string(w) + "-" + std::to_string(round), protocol,
                                       CycleRange{0, 1, 1}, {}, {});
                EXPECT_TRUE(transaction->commit());
            }
        });
    }
    for (int r = 0; r < READERS; ++r) {
        threads.emplace_back([this, &torn] {
            for (int round = 0; round < ROUNDS; ++round) {
                auto transaction = storage().readTransaction();
                std::int64_t count = 0;
                for (const ResultEntry& result : transaction->getAllResults()) {
                    (void)result;
                    ++count;
                }
                if (count % 2 != 0)
                    torn = true;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(torn.load());
    // 2 writers, 15 rounds and 2 rows each make 60, counted through a separate connection after
    // the threads have been joined.
    EXPECT_EQ(m_file.scalar("SELECT count(*) FROM segmentation_result;"), std::to_string(2 * WRITERS * ROUNDS));
}

} // namespace
} // namespace zv::storage
