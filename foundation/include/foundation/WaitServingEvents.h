#pragma once

// The one way this system waits for a future on a thread that must keep handling its events
// meanwhile. Whatever this thread has queued runs inside the wait, re-entrantly: a library's README
// says where such a wait is allowed; elsewhere a continuation on the future does the work instead.

#include <QEventLoop>
#include <QFuture>

#include <chrono>
#include <optional>

namespace zv {

/// Waits until future has finished (done, cancelled or failed), handling this thread's events
/// meanwhile. True once it has finished; false when limit passed first. The outcome is read from
/// the future afterwards: nothing it stored is rethrown here. A future finished before the call,
/// or between the call and the loop, is never waited for. flags chooses the events the wait
/// serves (QEventLoop::ExcludeUserInputEvents keeps the user's clicks out of it). Without an
/// application object there are no events to serve and it waits plainly. Called on any thread.
bool waitServingEvents(const QFuture<void>& future, std::optional<std::chrono::milliseconds> limit = std::nullopt,
                       QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

template <typename T>
bool waitServingEvents(const QFuture<T>& future, std::optional<std::chrono::milliseconds> limit = std::nullopt,
                       QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents)
{
    return waitServingEvents(QFuture<void>(future), limit, flags);
}

} // namespace zv
