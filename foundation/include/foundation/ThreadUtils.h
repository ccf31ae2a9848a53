#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

class QObject;
class QThread;

namespace zv {

/// Busy-waits for the given number of milliseconds with sub-millisecond resolution. It never
/// sleeps, so it keeps one processor busy; zero or negative durations return at once.
void preciseSleep(double milliseconds);

/// Moves a parentless object to the thread; throws std::logic_error for an object with a parent.
void safeMoveToThread(QObject* object, QThread* thread);

/// Runs call on the thread target lives in, from that thread's event loop, after the calls posted
/// there before it; any thread may post. The hand-over is one the thread sanitizer sees. A call
/// may outlive target: a call that uses it guards it (a QPointer) and checks it first.
void postTo(QObject* target, std::function<void()> call);

/// Asks another thread for a value: run hands the call it is given to that thread (or runs it at
/// once when called there), where query computes the value; the caller waits up to wait for it.
/// std::nullopt when no answer came in time (a thread that is stopping or held up: noAnswer, when
/// given, is called then) or when the query threw or was dropped without running.
template <typename T>
std::optional<T> askThread(const std::function<void(std::function<void()>)>& run, std::function<T()> query,
                           std::chrono::milliseconds wait, const std::function<void()>& noAnswer = {})
{
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> value = answer->get_future();
    // The call holds the only promise: dropped unanswered, it answers the wait at once.
    run([query = std::move(query), answer = std::move(answer)] { answer->set_value(query()); });
    if (value.wait_for(wait) != std::future_status::ready) {
        if (noAnswer)
            noAnswer();
        return std::nullopt;
    }
    try {
        return value.get();
    } catch (const std::future_error&) {
        // The promise was dropped unset: the query threw, or the call never ran.
    }
    return std::nullopt;
}

} // namespace zv
