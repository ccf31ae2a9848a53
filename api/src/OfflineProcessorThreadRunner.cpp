#include "api/OfflineProcessorThreadRunner.h"

#include <QFutureWatcher>
#include <QThread>

#include <utility>

namespace zv::api {

// The worker thread runs the job once and ends: it has no event loop. Members are destroyed
// watcher first, then the job, then the thread object.
class OfflineProcessorThreadRunner::Pimpl : public QThread
{
public:
    explicit Pimpl(std::unique_ptr<IOfflineProcessor> offlineJob) : job(std::move(offlineJob)) {}

    std::unique_ptr<IOfflineProcessor> job;
    QFutureWatcher<bool> watcher;

protected:
    void run() override { job->run(); }
};

OfflineProcessorThreadRunner::OfflineProcessorThreadRunner(std::unique_ptr<IOfflineProcessor> job, QObject* parent)
    : QObject(parent), m_d(std::make_unique<Pimpl>(std::move(job)))
{
    m_d->watcher.setFuture(m_d->job->future());
    m_d->start(QThread::InheritPriority);
}

OfflineProcessorThreadRunner::~OfflineProcessorThreadRunner()
{
    // Qt marks even a finished future cancelled: a job that ended keeps its outcome as it was.
    QFuture<bool> future = m_d->job->future();
    if (!future.isFinished())
        future.cancel();
    m_d->quit();
    m_d->wait();
    m_d.reset();
}

QFuture<bool> OfflineProcessorThreadRunner::future() const
{
    return m_d->job->future();
}

void OfflineProcessorThreadRunner::setAutoDelete(bool autoDelete)
{
    if (!autoDelete) {
        disconnect(&m_d->watcher, &QFutureWatcherBase::finished, this, &QObject::deleteLater);
        return;
    }
    // The watcher may have told its finished signal already; deleteLater twice is harmless.
    if (m_d->job->future().isFinished()) {
        deleteLater();
        return;
    }
    connect(&m_d->watcher, &QFutureWatcherBase::finished, this, &QObject::deleteLater,
            static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::UniqueConnection));
}

} // namespace zv::api
