#include "foundation/WaitServingEvents.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace zv {

namespace {

/// How often a plain wait with a limit looks at the future: only without an application object,
/// where no notice can reach this thread.
constexpr std::chrono::milliseconds PLAIN_SLICE(5);

bool waitPlainly(const QFuture<void>& future, const QDeadlineTimer& deadline)
{
    if (deadline.isForever()) {
        try {
            QFuture<void>(future).waitForFinished();
        } catch (...) {
            // The caller reads the outcome from the future.
        }
        return true;
    }
    while (!future.isFinished()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, PLAIN_SLICE.count())));
    }
    return true;
}

} // namespace

bool waitServingEvents(const QFuture<void>& future, std::optional<std::chrono::milliseconds> limit,
                       QEventLoop::ProcessEventsFlags flags)
{
    if (future.isFinished())
        return true;
    const QDeadlineTimer deadline =
        limit ? QDeadlineTimer(std::max<qint64>(limit->count(), 0)) : QDeadlineTimer(QDeadlineTimer::Forever);
    if (QCoreApplication::instance() == nullptr)
        return waitPlainly(future, deadline);

    QEventLoop loop;
    // The watcher is told of a future that has already finished too, through an event of this
    // thread: a notice that came before the loop ran still ends it.
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    // The loop also ends when the application tells every loop of this thread to end, and from
    // then on no loop of it runs: the wait goes on serving events until the future or the limit
    // ends it.
    bool looped = false;
    while (!future.isFinished()) {
        if (!deadline.isForever()) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return false;
            timeout.start(static_cast<int>(std::min<qint64>(left, std::numeric_limits<int>::max())));
        }
        if (!looped) {
            looped = true;
            loop.exec(flags);
        } else {
            loop.processEvents(flags | QEventLoop::WaitForMoreEvents);
        }
    }
    return true;
}

} // namespace zv
