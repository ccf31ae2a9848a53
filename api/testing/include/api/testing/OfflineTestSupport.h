#pragma once

// Waiting for offline jobs in the tests: the job's future followed on this thread's event loop,
// and what a job's generator saw while it ran.

#include <algochain/IVolumeGenerator.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace zv::test::offline {

/// Runs this thread's events until the future has finished (at most two minutes), then delivers
/// what was posted meanwhile (the runner's deferred deletion among them).
inline bool waitUntilFinished(const QFuture<bool>& future)
{
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!watcher.isFinished())
        loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return future.isFinished();
}

/// Runs this thread's events until the object is gone (at most two minutes): a runner deletes
/// itself once its own watch of the job has seen the end, which may come after the caller's.
inline bool waitUntilDeleted(const QPointer<QObject>& object)
{
    if (object) {
        QEventLoop loop;
        QObject::connect(object, &QObject::destroyed, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (object)
            loop.exec();
    }
    return object.isNull();
}

/// The progress value of the job's future as each of the generator's runs started, read on the
/// worker thread at that moment; optionally cancels the future as run number cancelAtRun starts.
class RunRecorder
{
public:
    RunRecorder(IVolumeGenerator& generator, QFuture<bool> future, int cancelAtRun = -1)
        : m_future(std::move(future)), m_cancelAtRun(cancelAtRun)
    {
        QObject::connect(
            &generator, &IVolumeGenerator::progress, &generator,
            [this](int percentage) {
                if (percentage != 0)
                    return;
                std::lock_guard lock(m_mutex);
                m_progress.push_back(m_future.progressValue());
                if (static_cast<int>(m_progress.size()) - 1 == m_cancelAtRun)
                    m_future.cancel();
            },
            Qt::DirectConnection);
    }

    std::vector<int> progressAtRuns() const
    {
        std::lock_guard lock(m_mutex);
        return m_progress;
    }

private:
    QFuture<bool> m_future;
    int m_cancelAtRun;
    mutable std::mutex m_mutex;
    std::vector<int> m_progress;
};

} // namespace zv::test::offline
