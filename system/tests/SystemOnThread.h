#pragma once

// A ZVSystem whose event loop runs on a server thread of its own, so that the test's thread can
// play the client (Python's socket, a plain QTcpSocket) and wait for what the system did.

#include "RecordingCallbacks.h"

#include <system/ZVSystem.h>

#include <foundation/SleepModeBlocker.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <testsupport/ServerThread.h>
#include <zvtools/CallbacksRegistry.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace zv::system::test {

/// Keeps the computer's sleep mode alone: the request is refused (no system bus is needed).
class RefusingSleepBackend : public ISleepModeBackend
{
public:
    bool acquire() override { return false; }
    void release() override {}
};

/// Polls the condition until it holds or the time-out has passed; whether it holds.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class SystemOnThread
{
public:
    SystemOnThread() : m_previousBackend(SleepModeBlocker::setBackend(std::make_shared<RefusingSleepBackend>()))
    {
        // The applications install the processing scheduler at start-up; the chains of the
        // post-processing run through it once a frame accessor is set up.
        processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
        m_thread.run([this] {
            m_system = std::make_unique<ZVSystem>(true);
            auto callbacks = std::make_unique<RecordingCallbacks>();
            m_callbacks = callbacks.get();
            m_system->callbacks().registerCallbacks(std::move(callbacks));
        });
    }
    ~SystemOnThread()
    {
        m_thread.run([this] { m_system.reset(); });
        SleepModeBlocker::setBackend(m_previousBackend);
    }
    SystemOnThread(const SystemOnThread&) = delete;
    SystemOnThread& operator=(const SystemOnThread&) = delete;

    /// Runs call with the system on its thread and returns the call's result.
    template <class F>
    auto run(F&& call)
    {
        return m_thread.run([&] { return call(*m_system); });
    }

    /// Only on the system's thread (inside run).
    RecordingCallbacks& callbacks() { return *m_callbacks; }

private:
    std::shared_ptr<ISleepModeBackend> m_previousBackend;
    zv::test::ServerThread m_thread;
    std::unique_ptr<ZVSystem> m_system;
    RecordingCallbacks* m_callbacks = nullptr;
};

} // namespace zv::system::test
