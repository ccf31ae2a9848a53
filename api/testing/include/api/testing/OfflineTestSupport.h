#pragma once

// Waiting for offline jobs in the tests: the job's future followed on this thread's event loop,
// and what a job's generator saw while it ran.

#include <algochain/IVolumeGenerator.h>

#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace zv::test::offline {

/// Runs this thread's events until the future has finished (at most two minutes), then delivers
/// what was posted meanwhile (the runner's deferred deletion among them).
inline bool waitUntilFinished(const QFuture<bool>& future)
{
    waitServingEvents(future, std::chrono::minutes(2));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return future.isFinished();
}

/// Runs this thread's events until the object is gone (at most two minutes): a runner deletes
/// itself once its own watch of the job has seen the end, which may come after the caller's.
inline bool waitUntilDeleted(const QPointer<QObject>& object)
{
    if (object) {
        const auto gone = nextEmission(object.data(), &QObject::destroyed);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (object)
            waitServingEvents(gone, std::chrono::minutes(2));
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
