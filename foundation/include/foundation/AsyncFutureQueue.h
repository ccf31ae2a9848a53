#pragma once

// A worker thread that runs queued functions one at a time, the most urgent first, and hands
// each caller a QFuture for its result.
//
// enqueue and stopAndWait may be called from any thread; the tasks run only on the queue's own
// thread, never under its mutex. Every future handed out ends finished: with a result, with an
// exception, or canceled (pending work when the queue stops, or work queued after the stop).

#include <QException>
#include <QFuture>
#include <QFutureInterface>
#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv {

class AsyncFutureQueue : public QThread
{
public:
    enum class Priority
    {
        Normal = 0,
        High = 1,
    };

    AsyncFutureQueue() = default;
    ~AsyncFutureQueue() override;
    AsyncFutureQueue(const AsyncFutureQueue&) = delete;
    AsyncFutureQueue& operator=(const AsyncFutureQueue&) = delete;

    template <typename T>
    QFuture<T> enqueue(const std::function<T()>& function, const Priority& priority);

    /// Cancels every pending task, refuses new ones and waits for the running task to complete.
    void stopAndWait();

private:
    struct Entry
    {
        Priority priority;
        // Equal priorities run in the order they were queued: storage relies on saves keeping
        // their order.
        std::uint64_t sequence;
        std::function<void()> task;
        // Finishes the task's future as canceled without running it.
        std::function<void()> discard;
    };

    static bool runsLater(const Entry& a, const Entry& b);

    void run() override;
    void push(Entry entry);
    void logError(const std::exception& error);

    std::vector<Entry> m_heap;
    std::uint64_t m_nextSequence = 0;
    bool m_stopped = false;
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
};

template <typename T>
QFuture<T> AsyncFutureQueue::enqueue(const std::function<T()>& function, const Priority& priority)
{
    QFutureInterface<T> promise;
    promise.reportStarted();

    auto task = [this, promise, function]() mutable {
        if (!promise.isCanceled()) {
            try {
                if constexpr (std::is_void_v<T>)
                    function();
                else
                    promise.reportResult(function());
            } catch (const QException& error) {
                promise.reportException(error);
            } catch (const std::exception& error) {
                logError(error);
                promise.reportException(QException());
            } catch (...) {
                // Nothing may leave the worker thread; the caller sees the exception as is.
                promise.reportException(QUnhandledException(std::current_exception()));
            }
        }
        promise.reportFinished();
    };
    auto discard = [promise]() mutable {
        promise.reportCanceled();
        promise.reportFinished();
    };

    QFuture<T> future = promise.future();
    push(Entry{priority, 0, std::move(task), std::move(discard)});
    return future;
}

} // namespace zv
