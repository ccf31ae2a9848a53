#include "api/OfflineProcessorThreadRunner.h"

#include <QEvent>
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
    bool autoDelete = false;
    QMetaObject::Connection deleteWhenFinished;
    /// Whether a deletion posted by auto-delete waits in the event queue.
    bool deletionPosted = false;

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
    m_d->autoDelete = autoDelete;
    disconnect(m_d->deleteWhenFinished);
    if (!autoDelete)
        return;
    const auto deleteOnce = [this] {
        if (!m_d->autoDelete || m_d->deletionPosted)
            return;
        m_d->deletionPosted = true;
        deleteLater();
    };
    // The watcher may have told its finished signal already.
    if (m_d->job->future().isFinished()) {
        deleteOnce();
        return;
    }
    m_d->deleteWhenFinished = connect(&m_d->watcher, &QFutureWatcherBase::finished, this, deleteOnce);
}

bool OfflineProcessorThreadRunner::event(QEvent* event)
{
    // A deletion cannot be taken back from the queue: it is dropped when it arrives.
    if (event->type() == QEvent::DeferredDelete && m_d->deletionPosted) {
        m_d->deletionPosted = false;
        if (!m_d->autoDelete)
            return true;
    }
    return QObject::event(event);
}

} // namespace zv::api
