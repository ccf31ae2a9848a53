#pragma once

#include <parallel/FunctionWrapper.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace zv {

// First-in first-out queue of tasks shared by the submitters and the workers of a pool.
// The mutex is held only to push or pop, never while a task runs.
class ThreadSafeQueue
{
public:
    void push(FunctionWrapper task)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(task));
        }
        m_condition.notify_one();
    }

    bool tryPop(FunctionWrapper& task)
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty()) {
            return false;
        }
        task = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

    // Blocks until a task is there or `stop` is set; false once `stop` is set, even when
    // tasks are still queued (a pool that is being destroyed starts nothing new).
    bool waitAndPop(FunctionWrapper& task, const std::atomic<bool>& stop)
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return stop.load() || !m_queue.empty(); });
        if (stop.load()) {
            return false;
        }
        task = std::move(m_queue.front());
        m_queue.pop_front();
        return true;
    }

    // Wakes every waiter so that it sees a stop flag set before this call. Taking the
    // mutex orders the flag before the waiters' next check: no wake-up is lost.
    void wakeAll()
    {
        {
            std::lock_guard lock(m_mutex);
        }
        m_condition.notify_all();
    }

private:
    std::mutex m_mutex;
    std::deque<FunctionWrapper> m_queue;
    std::condition_variable m_condition;
};

} // namespace zv
