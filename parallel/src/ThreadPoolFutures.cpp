#include <parallel/ThreadPoolFutures.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace zv {

namespace {

// About a millisecond of polling on an idle machine: long enough to bridge the gaps of a
// submitting loop, short enough to cost nothing worth measuring while idle. The time bound
// keeps it so on a busy machine, where each yield can last a whole time slice of another
// process: counted polls alone would then keep an idle worker runnable for seconds.
constexpr int POLLS_BEFORE_SLEEP = 1024;
constexpr auto POLLING_TIME = std::chrono::milliseconds(1);

} // namespace

unsigned ThreadPoolFutures::defaultThreadCount(unsigned reported)
{
    // A pool without workers would leave every future of the batch waiting for ever.
    return std::max(1u, reported);
}

ThreadPoolFutures::ThreadPoolFutures() : ThreadPoolFutures(defaultThreadCount()) {}

ThreadPoolFutures::ThreadPoolFutures(unsigned threadCount) : m_done(false), m_joiner(m_threads)
{
    try {
        m_threads.reserve(threadCount);
        for (unsigned i = 0; i < threadCount; ++i) {
            m_threads.emplace_back(&ThreadPoolFutures::workerThread, this);
        }
    } catch (...) {
        // The joiner joins the workers already started while the members unwind.
        m_done = true;
        m_workQueue.wakeAll();
        throw;
    }
}

ThreadPoolFutures::~ThreadPoolFutures()
{
    m_done.exchange(true);
    m_workQueue.wakeAll();
}

void ThreadPoolFutures::workerThread()
{
    // A worker that finds the queue empty polls it a little longer, yielding between polls,
    // so that a batch of short tasks starts without a wake-up per task; then it sleeps on
    // the queue's condition, since the pool may idle for a whole reconstruction and polling
    // for ever would keep one core busy per worker.
    using Clock = std::chrono::steady_clock;
    FunctionWrapper task;
    int emptyPolls = 0;
    Clock::time_point pollingEnd;
    while (!m_done) {
        if (m_workQueue.tryPop(task)) {
            emptyPolls = 0;
        } else if (emptyPolls == 0 || (emptyPolls < POLLS_BEFORE_SLEEP && Clock::now() < pollingEnd)) {
            if (emptyPolls++ == 0)
                pollingEnd = Clock::now() + POLLING_TIME;
            std::this_thread::yield();
            continue;
        } else {
            emptyPolls = 0;
            if (!m_workQueue.waitAndPop(task, m_done)) {
                break;
            }
        }
        task();
        task = FunctionWrapper();
    }
}

void waitForAll(std::vector<std::future<void>>& futures)
{
    std::exception_ptr failure;
    for (auto& future : futures) {
        try {
            future.get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace zv
