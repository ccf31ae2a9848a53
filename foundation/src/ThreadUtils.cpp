/*
 * Small thread helpers: a precise wait, a checked move of a QObject to another thread, and the
 * posting of calls, which is passed on to QtPromise.
 */
#include "foundation/ThreadUtils.h"

#include "foundation/ConnectAcross.h"

#include <qtpromise/QPromise.h>

#include <QObject>
#include <QThread>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zv {

void preciseSleep(double milliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (milliseconds <= 0.0)
        return;
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(milliseconds));
    // Polls the clock instead of sleeping, as a sleep may overshoot the deadline; the price is a
    // busy core for the whole wait.
    while (Clock::now() < deadline)
        std::this_thread::yield();
}

void safeMoveToThread(QObject* object, QThread* thread)
{
    // Qt would only print a warning and leave the object in its old thread.
    if (object->parent() != nullptr)
        throw std::logic_error("A QObject with a parent cannot be moved to another thread");
    object->moveToThread(thread);
}

void postTo(QObject* target, std::function<void()> call)
{
    // The promises' own courier, whose hand-over the thread sanitizer sees.
    QtPromise::detail::postTo(target, std::move(call));
}

#if defined(__SANITIZE_THREAD__)
namespace detail {

void postToThread(QThread* thread, std::function<void()> call)
{
    QtPromise::detail::postToThreadSeenByChecker(thread, std::move(call));
}

} // namespace detail
#endif

} // namespace zv
