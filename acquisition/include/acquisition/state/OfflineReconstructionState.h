#pragma once

// Reconstruction, after an acquisition, of the volumes that were not reconstructed while it ran:
// the state asks the system's reconstruction provider whether anything is needed, starts it there
// and follows the provider's future until it ends. Every entry runs
//
//   "initial" --watcher started--> "running" --watcher finished--> "finished"
//   "initial" --watcher finished--> "finished"   (nothing needed, a refused start, an at-once end)
//
// and reaching "finished" ends the state (QState::finished). A start refused by the provider, and
// a reconstruction whose result is false (with the provider's reason when it gives one), are
// reported through reconstructionError before the state finishes; a canceled reconstruction is
// not. After requestExit no entry starts anything.
//
// Threads: the state, its watcher and the result check live on the thread of the state machine;
// the reconstruction runs where the provider puts it, and cancel only sets the future's cancel
// flag.

#include <zvtools/TState.h>

#include <QFutureWatcher>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class QState;

namespace zv::acquisition {

class IReconstructionProvider;

class OfflineReconstructionState : public zv::TraceableState
{
    Q_OBJECT
public:
    /// Owns the provider.
    OfflineReconstructionState(std::unique_ptr<IReconstructionProvider> provider, QState* parent);
    ~OfflineReconstructionState() override;

    /// The provider's reconstructionNeeded.
    bool canReconstruct() const;
    /// The frame times (seconds) the next start hands to the provider; empty leaves the choice to
    /// the provider.
    void setFramesToRecontruct(const std::vector<std::chrono::duration<double>>& frames);
    /// Cancels the reconstruction under way.
    void cancel();
    /// Cancels the reconstruction under way and starts none from now on.
    void requestExit();
    /// Follows the current reconstruction (progress, started, finished).
    const QFutureWatcher<bool>& watcher() const;

signals:
    void reconstructionError(const QString& message);

private:
    class Pimpl;
    std::unique_ptr<Pimpl> d;
};

} // namespace zv::acquisition
