/*
 * Turns calls from any thread into items and hands them through one locked queue to a worker,
 * which writes them with DiagnosticsItem::dispatch(). The posting methods differ only in the
 * fields they fill; push() is their common way in. stop() puts a Shutdown item behind whatever is
 * queued, so earlier items are written first, and waits until the worker has released the database
 * and set ended.
 */
#include "DiagnosticsThread.h"

#include "DiagnosticsItem.h"
#include "IDiagnosticsDatabase.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zv::diagnostics {

namespace {

// This clock does not follow changes of the system time, but its epoch is arbitrary, so only a
// difference such as the one to origin has a meaning.
std::int64_t monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string baseName(const std::string& file)
{
    const auto separator = file.find_last_of("/\\");
    // A name ending in a separator gives an empty string: "src/" finds position 3, and substr(4)
    // is still valid at the end.
    return separator == std::string::npos ? file : file.substr(separator + 1);
}

} // namespace

// mutex guards queue, running and ended. Once the worker runs, database is used by it alone and
// needs no lock.
struct DiagnosticsThread::Impl
{
    explicit Impl(std::unique_ptr<IDiagnosticsDatabase> db) : database(std::move(db)) {}

    std::int64_t elapsedMicroseconds() const
    {
        // The cast cuts off the fraction: 1999 ns give 1.
        return static_cast<std::int64_t>(static_cast<double>(monotonicNanoseconds() - origin) / 1000.0);
    }

    // Items are stamped before this lock is taken, so the queue keeps time order within one
    // posting thread but not between threads.
    void push(DiagnosticsItem item)
    {
        {
            std::lock_guard lock(mutex);
            if (running)
                queue.push_back(std::move(item));
        }
        wake.notify_all();
    }

    void run()
    {
        for (;;) {
            DiagnosticsItem item;
            {
                std::unique_lock lock(mutex);
                if (!running)
                    break;
                wake.wait(lock, [this] { return !queue.empty(); });
                item = std::move(queue.front());
                queue.pop_front();
            }
            // Dispatched without the lock, so posting threads never wait for a database write.
            if (!item.dispatch(*database)) {
                std::lock_guard lock(mutex);
                queue.clear();
                running = false;
            }
        }
        // Closing the file belongs to stopping: stop() returns only once it is complete.
        database.reset();
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        wake.notify_all();
    }

    std::unique_ptr<IDiagnosticsDatabase> database;
    const std::int64_t origin = monotonicNanoseconds();
    std::mutex mutex;
    // Shared by the worker, waiting for items, and stop(), waiting for ended; hence notify_all, as
    // notify_one could wake the wrong one.
    std::condition_variable wake;
    std::deque<DiagnosticsItem> queue;
    bool running = true;
    bool ended = false;
    std::thread worker;
};

DiagnosticsThread::DiagnosticsThread(std::unique_ptr<IDiagnosticsDatabase> database)
    : m(std::make_unique<Impl>(std::move(database)))
{
    m->worker = std::thread([impl = m.get()] { impl->run(); });
}

DiagnosticsThread::~DiagnosticsThread()
{
    stop();
    // The worker still calls wake.notify_all() after setting ended, so Impl may be freed only
    // after this join.
    m->worker.join();
}

std::int64_t DiagnosticsThread::threadNumber()
{
    return static_cast<std::int64_t>(::gettid());
}

void DiagnosticsThread::startContext(std::int64_t id, const std::string& name, std::int64_t parentId)
{
    DiagnosticsItem item;
    item.time = m->elapsedMicroseconds();
    item.kind = DiagnosticsItem::ContextStart;
    item.contextId = id;
    item.text = name;
    item.parentId = parentId;
    item.thread = threadNumber();
    m->push(std::move(item));
}

void DiagnosticsThread::startContext(std::int64_t id, const std::string& name, std::int64_t parentId,
                                     std::int64_t value)
{
    DiagnosticsItem item;
    item.time = m->elapsedMicroseconds();
    item.kind = DiagnosticsItem::ContextStart;
    item.contextId = id;
    item.text = name;
    item.parentId = parentId;
    item.thread = threadNumber();
    item.value = value;
    m->push(std::move(item));
}

void DiagnosticsThread::updateValue(std::int64_t id, std::int64_t value)
{
    // time and thread stay -1, as dispatch() reads neither for this kind.
    DiagnosticsItem item;
    item.kind = DiagnosticsItem::ContextValue;
    item.contextId = id;
    item.value = value;
    m->push(std::move(item));
}

void DiagnosticsThread::stopContext(std::int64_t id)
{
    DiagnosticsItem item;
    item.time = m->elapsedMicroseconds();
    item.kind = DiagnosticsItem::ContextStop;
    item.contextId = id;
    m->push(std::move(item));
}

void DiagnosticsThread::addEvent(std::int64_t id, const std::string& file, std::int64_t line,
                                 const std::string& variable, const std::string& message)
{
    DiagnosticsItem item;
    item.time = m->elapsedMicroseconds();
    item.kind = DiagnosticsItem::Event;
    item.contextId = id;
    item.text = baseName(file);
    item.thread = threadNumber();
    item.line = line;
    item.variable = variable;
    item.message = message;
    m->push(std::move(item));
}

void DiagnosticsThread::stop()
{
    std::unique_lock lock(m->mutex);
    // push() would lock the mutex a second time. A default item has kind Shutdown.
    m->queue.push_back(DiagnosticsItem{});
    m->wake.notify_all();
    m->wake.wait(lock, [this] { return m->ended; });
}

} // namespace zv::diagnostics
