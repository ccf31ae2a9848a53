#pragma once

// A thread with its own event loop for the server side of a test, so that the test thread can
// play the client (another process, in real use) and block while it waits for answers.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <type_traits>
#include <utility>

namespace zv::test {

class ServerThread
{
public:
    ServerThread()
    {
        m_context.moveToThread(&m_thread);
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
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(&m_context, std::forward<F>(call), Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(
                &m_context, [&] { result = call(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
    QObject m_context;
};

} // namespace zv::test
