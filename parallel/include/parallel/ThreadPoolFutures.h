#pragma once

#include <parallel/FunctionWrapper.h>
#include <parallel/JoinThreads.h>
#include <parallel/ThreadSafeQueue.h>

#include <atomic>
#include <future>
#include <thread>
#include <type_traits>
#include <vector>

namespace zv {

// Fixed set of worker threads running submitted tasks in submission order; each result
// (or exception) comes back through the future that `submit` returns. Tasks still queued
// when the pool is destroyed never run: their futures report a broken promise.
// `submit` may be called from any thread while the pool lives; the pool must not be
// destroyed while another thread still submits, nor by one of its own tasks.
class ThreadPoolFutures
{
public:
    // One worker per hardware thread, at least one even when the count is unknown.
    ThreadPoolFutures();
    // Exactly `threadCount` workers; a pool of 0 accepts tasks but never runs them.
    explicit ThreadPoolFutures(unsigned threadCount);
    ~ThreadPoolFutures();

    ThreadPoolFutures(const ThreadPoolFutures&) = delete;
    ThreadPoolFutures& operator=(const ThreadPoolFutures&) = delete;

    template <typename F>
    std::future<std::invoke_result_t<F>> submit(F f)
    {
        using Result = std::invoke_result_t<F>;
        std::packaged_task<Result()> task(std::move(f));
        std::future<Result> result = task.get_future();
        m_workQueue.push(FunctionWrapper(std::move(task)));
        return result;
    }

    // Number of worker threads started.
    std::size_t threadCount() const { return m_threads.size(); }

    // The pool size the default constructor uses for the hardware concurrency reported:
    // that many workers, but one when the count is unknown (reported as 0).
    static unsigned defaultThreadCount(unsigned reported = std::thread::hardware_concurrency());

private:
    void workerThread();

    // Declaration order is destruction order in reverse: the joiner joins the workers
    // before the threads and the queue go away.
    std::atomic<bool> m_done;
    ThreadSafeQueue m_workQueue;
    std::vector<std::thread> m_threads;
    JoinThreads m_joiner;
};

// Waits for every one of the futures, then lets the first of their failures (in their order) go
// on: no task is still running on what the caller is about to let go of.
void waitForAll(std::vector<std::future<void>>& futures);

} // namespace zv
