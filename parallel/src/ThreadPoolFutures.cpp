#include <parallel/ThreadPoolFutures.h>

#include <algorithm>

namespace zv {

unsigned ThreadPoolFutures::defaultThreadCount()
{
    // hardware_concurrency may report 0 ("unknown"); a pool without workers would leave
    // every future of the batch waiting for ever.
    return std::max(1u, std::thread::hardware_concurrency());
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
    // Idle workers sleep on the queue's condition: the pool may live as long as a whole
    // reconstruction, and polling would keep one core busy per worker.
    FunctionWrapper task;
    while (workQueue.waitAndPop(task, done)) {
        task();
        task = FunctionWrapper();
    }
}

} // namespace zv
