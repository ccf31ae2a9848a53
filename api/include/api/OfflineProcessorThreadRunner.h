#pragma once

// Runs one offline job on a thread of its own, started at construction, and hands out the job's
// future. With auto-delete on, the runner deletes itself (deleteLater) once the job has finished.
// Destroying a runner cancels the job and waits for its thread, without a time limit: the job
// stops at its next cancellation check.
//
// Threads: a QObject of the thread that made it, which runs an event loop when auto-delete is
// used (the watcher's finished signal and the deletion are delivered there). Only the job's
// future is shared with the worker thread.

#include <api/IOfflineProcessor.h>

#include <QFuture>
#include <QObject>

#include <memory>

namespace zv::api {

class OfflineProcessorThreadRunner : public QObject
{
public:
    class Pimpl;

    /// Takes the job and starts it on the runner's thread at once.
    explicit OfflineProcessorThreadRunner(std::unique_ptr<IOfflineProcessor> job, QObject* parent = nullptr);
    /// Cancels the job, waits for its thread, then deletes it.
    ~OfflineProcessorThreadRunner() override;
    OfflineProcessorThreadRunner(const OfflineProcessorThreadRunner&) = delete;
    OfflineProcessorThreadRunner& operator=(const OfflineProcessorThreadRunner&) = delete;

    QFuture<bool> future() const;
    /// true: deleteLater once the job has finished (at once when it already has); repeated calls
    /// delete once. false: undoes that, a deletion already posted by it included.
    void setAutoDelete(bool autoDelete);

protected:
    /// Drops the deletion auto-delete posted once auto-delete has been turned off again.
    bool event(QEvent* event) override;

private:
    std::unique_ptr<Pimpl> m_d;
};

} // namespace zv::api
