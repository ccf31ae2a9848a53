#include "foundation/AsyncFutureQueue.h"

#include <logging/Logger.h>

#include <algorithm>

namespace zv {

AsyncFutureQueue::~AsyncFutureQueue()
{
    // Also when the thread never started: its pending futures must still end finished.
    stopAndWait();
}

bool AsyncFutureQueue::runsLater(const Entry& a, const Entry& b)
{
    if (a.priority != b.priority)
        return a.priority < b.priority;
    return a.sequence > b.sequence;
}

void AsyncFutureQueue::push(Entry entry)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_stopped) {
            entry.sequence = m_nextSequence++;
            m_heap.push_back(std::move(entry));
            std::push_heap(m_heap.begin(), m_heap.end(), &AsyncFutureQueue::runsLater);
            m_wakeUp.notify_all();
            return;
        }
    }
    // Outside the lock: a continuation of the future may enqueue again.
    entry.discard();
}

void AsyncFutureQueue::stopAndWait()
{
    std::vector<Entry> discarded;
    {
        std::unique_lock lock(m_mutex);
        if (m_stopped)
            return;
        m_stopped = true;
        discarded.swap(m_heap);
        m_wakeUp.notify_all();
    }
    for (Entry& entry : discarded)
        entry.discard();
    wait();
    // The worker's last step was releasing the mutex: taking it again orders its end before
    // whatever the caller does next, in a way race detectors can see through Qt's own join.
    std::lock_guard lock(m_mutex);
}

void AsyncFutureQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wakeUp.wait(lock, [this] { return m_stopped || !m_heap.empty(); });
            if (m_stopped)
                return;
            std::pop_heap(m_heap.begin(), m_heap.end(), &AsyncFutureQueue::runsLater);
            task = std::move(m_heap.back().task);
            m_heap.pop_back();
        }
        task();
    }
}

void AsyncFutureQueue::logError(const std::exception& error)
{
    logger::getLogger("Foundation")->error("{}:{} Exception caught: {}", ZV_HERE, error.what());
}

} // namespace zv
