#include <parallel/ThreadPoolFutures.h>

#include <algorithm>

namespace zv {

namespace {

// About a millisecond of polling on this machine: long enough to bridge the gaps of a
// submitting loop, short enough to cost nothing worth measuring while idle.
constexpr int POLLS_BEFORE_SLEEP = 1024;

} // namespace

unsigned ThreadPoolFutures::defaultThreadCount(unsigned reported)
{
    // A pool without workers would leave every future of the batch waiting for ever.
    return std::max(1u, reported);
}

ThreadPoolFutures::ThreadPoolFutures()
    : ThreadPoolFutures(defaultThreadCount())
{
}

ThreadPoolFutures::ThreadPoolFutures(unsigned threadCount)
    : done(false)
    , joiner(threads)
{
    try {
        threads.reserve(threadCount);
        for (unsigned i = 0; i < threadCount; ++i) {
            threads.emplace_back(&ThreadPoolFutures::workerThread, this);
        }
    } catch (...) {
        // The joiner joins the workers already started while the members unwind.
        done = true;
        workQueue.wakeAll();
        throw;
    }
}

ThreadPoolFutures::~ThreadPoolFutures()
{
    done.exchange(true);
    workQueue.wakeAll();
}

void ThreadPoolFutures::workerThread()
{
    // A worker that finds the queue empty polls it a little longer, yielding between polls,
    // so that a batch of short tasks starts without a wake-up per task; then it sleeps on
    // the queue's condition, since the pool may idle for a whole reconstruction and polling
    // for ever would keep one core busy per worker.
    FunctionWrapper task;
    int emptyPolls = 0;
    while (!done) {
        if (workQueue.tryPop(task)) {
            emptyPolls = 0;
        } else if (++emptyPolls < POLLS_BEFORE_SLEEP) {
            std::this_thread::yield();
            continue;
        } else {
            emptyPolls = 0;
            if (!workQueue.waitAndPop(task, done)) {
                break;
            }
        }
        task();
        task = FunctionWrapper();
    }
}

} // namespace zv
