#include "acquisition/state/OfflineReconstructionState.h"

#include <acquisition/IReconstructionProvider.h>
#include <acquisition/acquisition_utils.h>

#include <logging/Logger.h>

#include <QException>
#include <QFuture>
#include <QObject>
#include <QSignalTransition>

#include <exception>
#include <string>
#include <utility>

namespace zv::acquisition {

class OfflineReconstructionState::Pimpl : public QObject
{
public:
    Pimpl(std::unique_ptr<IReconstructionProvider> reconstructionProvider, OfflineReconstructionState& state);

    /// Entry into "initial": starts the reconstruction when one is needed and allowed.
    void start();
    /// The watched future has finished: a false result is an error; a canceled one is not.
    void onFinished();

    std::unique_ptr<IReconstructionProvider> provider;
    std::vector<std::chrono::duration<double>> framesToReconstruct;
    QFutureWatcher<bool> watcher;
    bool exitRequested = false;
    zv::TraceableState* initial;
    zv::TraceableState* running;
    zv::TraceableFinalState* finished;
    OfflineReconstructionState* owner;
    /// The end of the current entry's future has been looked at (the watcher may report it again
    /// after the state reported it at once).
    bool endHandled = false;
};

OfflineReconstructionState::Pimpl::Pimpl(std::unique_ptr<IReconstructionProvider> reconstructionProvider,
                                         OfflineReconstructionState& state)
    : provider(std::move(reconstructionProvider)), initial(new zv::TraceableState(QStringLiteral("initial"), &state)),
      running(new zv::TraceableState(QStringLiteral("running"), &state)),
      finished(new zv::TraceableFinalState(QStringLiteral("finished"), &state)), owner(&state)
{
    // Before the sub-machine's transitions: the result is judged before the state moves on.
    connect(&watcher, &QFutureWatcher<bool>::finished, this, &Pimpl::onFinished, Qt::DirectConnection);
    initial->addTransition(&watcher, &QFutureWatcher<bool>::started, running);
    initial->addTransition(&watcher, &QFutureWatcher<bool>::finished, finished);
    running->addTransition(&watcher, &QFutureWatcher<bool>::finished, finished);
    connect(initial, &QState::entered, this, &Pimpl::start);
}

void OfflineReconstructionState::Pimpl::start()
{
    endHandled = false;
    // A default future is canceled and finished: a start that does not happen ends without error.
    watcher.setFuture(QFuture<bool>());
    if (provider->reconstructionNeeded() && !exitRequested) {
        try {
            watcher.setFuture(provider->start(framesToReconstruct));
        } catch (const ReconstructionIncompatibleVersion& error) {
            emit owner->reconstructionError(QString::fromStdString(error.what()));
        } catch (const std::exception& error) {
            const std::string message = std::string("Cannot start reconstruction: ") + error.what();
            logger::getLogger("Acquisition")->error("{}:{} {}", ZV_HERE, message);
            emit owner->reconstructionError(QString::fromStdString(message));
        }
    }
    if (watcher.future().isFinished())
        emit watcher.finished();
}

void OfflineReconstructionState::Pimpl::onFinished()
{
    QFuture<bool> future = watcher.future();
    if (endHandled || !future.isFinished())
        return;
    endHandled = true;
    if (future.isCanceled())
        return;
    bool success = false;
    try {
        // A future that ends without a result has not reconstructed anything.
        success = future.resultCount() > 0 && future.result();
    } catch (const std::exception& error) {
        logger::getLogger("Acquisition")->error("{}:{} Reconstruction failed: {}", ZV_HERE, error.what());
    }
    if (!success) {
        // The job's own reason when the provider knows it (a full disk, a failed save): the user
        // is told what went wrong, not only that something did.
        const std::string reason = provider->failure();
        emit owner->reconstructionError(reason.empty()
                                            ? QStringLiteral("Reconstruction could not complete successfully")
                                            : QString::fromStdString(reason));
    }
}

OfflineReconstructionState::OfflineReconstructionState(std::unique_ptr<IReconstructionProvider> provider,
                                                       QState* parent)
    : TraceableState(QStringLiteral("offlineReconstruction"), parent),
      d(std::make_unique<Pimpl>(std::move(provider), *this))
{
    setInitialState(d->initial);
}

OfflineReconstructionState::~OfflineReconstructionState() = default;

bool OfflineReconstructionState::canReconstruct() const
{
    return d->provider->reconstructionNeeded();
}

void OfflineReconstructionState::setFramesToRecontruct(const std::vector<std::chrono::duration<double>>& frames)
{
    d->framesToReconstruct = frames;
}

void OfflineReconstructionState::cancel()
{
    d->watcher.cancel();
}

void OfflineReconstructionState::requestExit()
{
    d->watcher.cancel();
    d->exitRequested = true;
}

const QFutureWatcher<bool>& OfflineReconstructionState::watcher() const
{
    return d->watcher;
}

} // namespace zv::acquisition
