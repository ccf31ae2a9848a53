#pragma once

// A thread with its own event loop for the side of a test that lives on another thread (a
// server, a provider answering through its event loop), so that the test thread can play the
// client and block while it waits for answers.

#include <foundation/ThreadUtils.h>

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace zv::test {

/// Runs the calls handed to it on the thread it lives in, in posting order (postTo, whose
/// hand-over ThreadSanitizer sees).
class ThreadCalls : public QObject
{
    Q_OBJECT

public:
    void post(std::function<void()> call) { postTo(this, std::move(call)); }
};

class ServerThread
{
public:
    ServerThread()
    {
        m_calls.moveToThread(&m_thread);
        m_thread.start();
    }
    ~ServerThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    /// Runs call on the server thread and returns its result once it has run.
    template <class F>
    auto run(F&& call)
    {
        using Result = std::invoke_result_t<F>;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
        m_calls.post([&] {
            if constexpr (std::is_void_v<Result>)
                call();
            else
                result.emplace(call());
            std::lock_guard lock(mutex);
            done = true;
            finished.notify_all();
        });
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
        if constexpr (!std::is_void_v<Result>)
            return std::move(*result);
    }

    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
    ThreadCalls m_calls;
};

} // namespace zv::test
