#pragma once

// Holograms in, refractive-index volumes out, while the acquisition goes on: the holograms of the
// set being shot are gathered, each completed stack is filed in a bounded queue, and one stack at
// a time is reconstructed by the volume generator on the pipeline's own worker thread.
//
// Queue order: stacks whose grid-scan index is 0 or less come before later grid-scan tiles; within
// each group the later timepoint first, and of equal timepoints the later filed first. So the
// first stack is the newest one of the main group, and the last one the oldest later tile (or,
// lacking tiles, the oldest stack): a full queue gives up its last stack to make room.
//
// Every stack that completes non-empty leaves through reconstructionStarted or discardedStack; a
// stack whose reconstruction throws is reported by discardedStack as well (after
// reconstructionStarted), so that its holograms can still be stored. Stacks still queued when
// the pipeline is destroyed without having been stopped are not reported.
//
// Threads: the pipeline, its accumulator and its signals belong to the thread that creates it;
// only the generator lives on the worker, from construction until the pipeline's destruction,
// which waits for the reconstructions already handed over and then gives the generator back to
// the creating thread. The queue is only called under the pipeline's lock.

#include <framestore/FrameKinds.h>

#include <QObject>

#include <cstddef>
#include <memory>

namespace zv {

class IVolumeGenerator;

/// Where completed stacks wait for their reconstruction.
class IHoloStackQueuing
{
public:
    virtual ~IHoloStackQueuing();

    /// Files the stack in queue order; false, and nothing changes, when the queue is full.
    virtual bool add(const framedata::HoloStack& stack) = 0;
    /// Removes the first stack of the queue order; std::runtime_error "no stacks to be
    /// retrieved" when the queue is empty.
    virtual framedata::HoloStack takeFirst() = 0;
    /// Removes the last stack of the queue order; the same failure.
    virtual framedata::HoloStack takeLast() = 0;
    virtual bool empty() const = 0;
    virtual bool full() const = 0;
    virtual std::size_t size() const = 0;
};

/// The queue ordered by grid-scan group, timepoint and filing order (see above), holding at most
/// its capacity of stacks. No lock of its own.
class HoloStackQueuingTimestamps : public IHoloStackQueuing
{
public:
    explicit HoloStackQueuingTimestamps(std::size_t capacity);
    ~HoloStackQueuingTimestamps() override;
    HoloStackQueuingTimestamps(const HoloStackQueuingTimestamps&) = delete;
    HoloStackQueuingTimestamps& operator=(const HoloStackQueuingTimestamps&) = delete;

    bool add(const framedata::HoloStack& stack) override;
    framedata::HoloStack takeFirst() override;
    framedata::HoloStack takeLast() override;
    bool empty() const override;
    bool full() const override;
    std::size_t size() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

/// A new HoloStackQueuingTimestamps of that capacity.
std::unique_ptr<IHoloStackQueuing> createQueuingStrategy(std::size_t capacity);

class Holo2VolPipeline : public QObject
{
    Q_OBJECT

public:
    /// The generator (parentless, living on the calling thread) and the queue must outlive the
    /// pipeline. The generator is moved to the worker thread at once.
    Holo2VolPipeline(IVolumeGenerator& generator, IHoloStackQueuing& queue);
    /// Waits for the reconstructions already handed over (without time limit).
    ~Holo2VolPipeline() override;
    Holo2VolPipeline(const Holo2VolPipeline&) = delete;
    Holo2VolPipeline& operator=(const Holo2VolPipeline&) = delete;

    /// One more hologram of the set being shot.
    void addHolo(const framedata::Hologram& hologram);
    /// The set is complete: its stack is queued, and reconstructed at once when the generator is
    /// idle. A set without holograms is only logged.
    void completeHoloStack();
    /// A stack has been handed to the generator and its run has not ended yet.
    bool isProcessing() const;
    /// Gives up every queued stack (in queue order) and every later one; a reconstruction already
    /// running still ends with riVolReady. There is no way back.
    void stopProcessingHolograms();

signals:
    void discardedStack(const zv::framedata::HoloStack& stack);
    void progress(int percentage);
    void reconstructionStarted(const zv::framedata::HoloStack& stack);
    void riVolReady(const zv::framedata::HoloStack& stack, const zv::framedata::RIVol& volume);

private:
    class Pimpl;
    std::unique_ptr<Pimpl> m_pimpl;
};

} // namespace zv
