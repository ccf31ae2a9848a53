#pragma once

// The private part of Holo2VolPipeline. It lives on the pipeline's thread, like the accumulator
// and the count of runs under way; only runOnWorker is called on the worker thread (through the
// queued processInThread), and it touches nothing of this object but the generator it calls and
// the queued signals it emits back.

#include "pipeline/Holo2VolPipeline.h"

#include <devices/HologramAccumulator.h>
#include <framestore/FrameKinds.h>

#include <QObject>
#include <QThread>

#include <mutex>
#include <optional>

namespace zv {

class Holo2VolPipeline::Pimpl : public QObject
{
    Q_OBJECT

public:
    Pimpl(Holo2VolPipeline& owner, IVolumeGenerator& generator, IHoloStackQueuing& queue);
    ~Pimpl() override;
    Pimpl(const Pimpl&) = delete;
    Pimpl& operator=(const Pimpl&) = delete;

    void completeHoloStack();
    void stopProcessingHolograms();
    bool isProcessing() const { return running > 0; }

    HologramAccumulator accumulator;
    IVolumeGenerator& generator;
    IHoloStackQueuing& queue;
    QThread worker;
    std::mutex queueLock;
    Holo2VolPipeline* owner;
    bool stopped = false;
    /// Whether a hologram of the stack being accumulated has come (its first is logged).
    bool stackBegun = false;

signals:
    void processInThread(const zv::framedata::HoloStack& stack);
    /// From the worker, after the run's result.
    void runSucceeded();
    /// From the worker: the run threw.
    void runFailed(const zv::framedata::HoloStack& stack);
    /// To the worker, on destruction: the generator returns to this object's thread.
    void handBack();

private:
    /// Counts the run, then hands the stack to the worker and reports it.
    void handOver(const framedata::HoloStack& stack);
    /// On the worker: the generator's run, whose exceptions end here (logged). The end of the run
    /// is signalled back (queued), with the stack when the run threw.
    void runOnWorker(const framedata::HoloStack& stack);
    void onResult(const framedata::HoloStack& stack, const framedata::RIVol& volume);
    /// A run ended (after its result, when it had one): a failed stack is given up, and the next
    /// waiting stack starts unless the pipeline is stopped.
    void onRunEnded(const framedata::HoloStack* failed);

    /// The runs handed over whose end has not come back yet: the generator is idle at 0. Counted
    /// here rather than read from the generator, whose state belongs to the worker, so that
    /// never more than one stack is on its way to the generator.
    int running = 0;
};

} // namespace zv
