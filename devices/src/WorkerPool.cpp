#include "devices/WorkerPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace zv::devices {

namespace {

struct Pool
{
    Pool() { pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount())); }

    QThreadPool pool;
    /// Held by the caller while it queues a job and taken by the worker before it reads the job:
    /// the hand-over through QThreadPool's queue happens inside Qt, where the sanitizer sees no
    /// lock.
    std::mutex handOver;
};

Pool& instance()
{
    static Pool pool;
    return pool;
}

struct Job
{
    std::function<void()> task;
    std::promise<void> done;
};

} // namespace

std::future<void> runOnWorkerPool(std::function<void()> task)
{
    Pool& pool = instance();
    auto job = std::make_shared<Job>();
    job->task = std::move(task);
    std::future<void> done = job->done.get_future();
    // Held until the job is queued, so that every write of the caller, the copies of the job into
    // Qt's queue included, comes before the worker takes the lock.
    std::lock_guard lock(pool.handOver);
    pool.pool.start([job] {
        {
            std::lock_guard taken(instance().handOver);
        }
        try {
            job->task();
            job->done.set_value();
        } catch (...) {
            job->done.set_exception(std::current_exception());
        }
    });
    return done;
}

} // namespace zv::devices
