/*
 * Runs callbacks at their deadlines on one shared background thread, cuts Qt connections when a
 * wait ends, and joins several futures into one. A Deadline registers its callback when
 * constructed and withdraws it when cancelled or destroyed, both through the one Deadlines object,
 * whose mutex guards its maps and the id of the running callback. WaitConnections keeps a list and
 * an ended flag under its own mutex, so that keep() and end() may come in either order from
 * different threads.
 */
#include "foundation/CallOn.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace zv::call_detail {

namespace {

using Clock = std::chrono::steady_clock;

/// The limits' one thread: it sleeps until the next deadline and runs its expiry there.
class Deadlines
{
public:
    static Deadlines& instance()
    {
        // Never destroyed: a deadline may be cancelled from a static destructor at the process's end.
        static Deadlines* const deadlines = new Deadlines;
        return *deadlines;
    }

    std::uint64_t add(Clock::time_point when, std::function<void()> expire)
    {
        const std::lock_guard lock(m_mutex);
        const std::uint64_t id = m_next++;
        m_entries.emplace(id, Entry{when, std::move(expire)});
        m_order.emplace(when, id);
        // The thread may be sleeping towards a later deadline: if it waits for one 10 s away and
        // the new one is due in 2 s, this wake-up makes run() look at the front of m_order again.
        m_changed.notify_all();
        return id;
    }

    // Once this returns on another thread, the callback is neither running nor going to start, so
    // the caller may destroy what it refers to. The caller must not hold a lock that the callback
    // takes, or both would wait for ever.
    void cancel(std::uint64_t id)
    {
        std::unique_lock lock(m_mutex);
        const auto entry = m_entries.find(id);
        if (entry != m_entries.end()) {
            // Reads the time from the entry, so it has to come before the entry is erased.
            eraseOrder(entry->second.when, id);
            m_entries.erase(entry);
            return;
        }
        // Running now: wait for its end, unless this is the expiry itself going.
        if (std::this_thread::get_id() != m_threadId)
            m_changed.wait(lock, [&] { return m_running != id; });
    }

private:
    struct Entry
    {
        Clock::time_point when;
        std::function<void()> expire;
    };

    Deadlines() : m_thread([this] { run(); })
    {
        m_threadId = m_thread.get_id();
        m_thread.detach();
    }

    // Several deadlines may share one time point, so the id picks the right one among them.
    void eraseOrder(Clock::time_point when, std::uint64_t id)
    {
        const auto [first, last] = m_order.equal_range(when);
        for (auto it = first; it != last; ++it) {
            if (it->second == id) {
                m_order.erase(it);
                return;
            }
        }
    }

    [[noreturn]] void run()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            if (m_order.empty()) {
                m_changed.wait(lock);
                continue;
            }
            // Copied rather than bound by reference: the wait releases the mutex, and the erase
            // below destroys the element.
            const auto [when, id] = *m_order.begin();
            if (Clock::now() < when) {
                m_changed.wait_until(lock, when);
                continue;
            }
            m_order.erase(m_order.begin());
            const auto entry = m_entries.find(id);
            std::function<void()> expire = std::move(entry->second.expire);
            m_entries.erase(entry);
            // Set under the same lock that removed the entry, so cancel() finds either the entry
            // or the running id, with no gap between.
            m_running = id;
            lock.unlock();
            expire();
            // Destroys the captures before m_running is cleared, so a waiting cancel() returns
            // after they are gone. The mutex is still free here, so a capture's destructor may
            // cancel a deadline itself.
            expire = nullptr;
            lock.lock();
            m_running = 0;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    // Shared by the thread waiting for deadlines and by callers waiting in cancel(), hence
    // notify_all.
    std::condition_variable m_changed;
    std::map<std::uint64_t, Entry> m_entries;
    std::multimap<Clock::time_point, std::uint64_t> m_order;
    std::uint64_t m_next = 1;
    std::uint64_t m_running = 0;
    std::thread::id m_threadId;
    // Declared last: members are initialised in this order, and the thread uses the ones above as
    // soon as it starts.
    std::thread m_thread;
};

} // namespace

void WaitConnections::keep(QMetaObject::Connection connection)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_ended) {
            m_kept.push_back(std::move(connection));
            return;
        }
    }
    // Its handler has run already, on the emitting thread: it could not end this one.
    QObject::disconnect(connection);
}

void WaitConnections::end()
{
    std::vector<QMetaObject::Connection> ending;
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        ending.swap(m_kept);
    }
    // Outside the lock: a disconnection may delete other slots of the sender, which Qt had left.
    for (const QMetaObject::Connection& connection : ending)
        QObject::disconnect(connection);
}

Deadline::Deadline(std::chrono::milliseconds limit, std::function<void()> expire)
    : m_id(Deadlines::instance().add(Clock::now() + limit, std::move(expire)))
{
}

Deadline::~Deadline()
{
    cancel();
}

void Deadline::cancel()
{
    // Ids start at 1, so 0 marks a deadline already cancelled, and the destructor may follow an
    // explicit cancel().
    if (m_id != 0)
        Deadlines::instance().cancel(m_id);
    m_id = 0;
}

} // namespace zv::call_detail

namespace zv {

QFuture<void> allFinished(const QList<QFuture<void>>& futures, std::function<void(const QList<QFuture<void>>&)> judge)
{
    auto settlement = std::make_shared<call_detail::Settlement<void>>();
    QFuture<void> all = settlement->promise.future();
    // Holds copies of the futures and the judge, because it may run on a detached thread after
    // this function has returned.
    auto settle = [settlement, futures, judge = std::move(judge)] {
        for (const QFuture<void>& future : futures) {
            try {
                QFuture<void>(future).waitForFinished();
            } catch (...) {
                // Its outcome is the judge's to read.
            }
        }
        try {
            // A judge that throws fails the joint future with its exception; without a judge it
            // succeeds even if some of the futures failed.
            if (judge)
                judge(futures);
            settlement->succeed();
        } catch (...) {
            settlement->failWith(std::current_exception());
        }
    };
    bool ended = true;
    for (const QFuture<void>& future : futures)
        ended = ended && future.isFinished();
    // Also true for an empty list. Settling here needs no thread, and the returned future is
    // already settled.
    if (ended) {
        settle();
        return all;
    }
    try {
        std::thread(std::move(settle)).detach();
    } catch (const std::system_error& error) {
        settlement->fail(CallFailure::Reason::Dropped,
                         std::string("No thread could be started to wait for the futures: ") + error.what());
    }
    return all;
}

} // namespace zv
