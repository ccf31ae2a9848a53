#include "pipeline/Holo2VolPipeline.h"

#include "pipeline/Holo2VolPipeline_P.h"

#include <algochain/IVolumeGenerator.h>
#include <foundation/ConnectAcross.h>
#include <foundation/ThreadUtils.h>
#include <logging/Guard.h>
#include <logging/Logger.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zv {

// ---- queue ----

namespace {

/// The ordering values of one stack, read once when it is filed.
struct Entry
{
    bool tile;
    double seconds;
    std::uint64_t filed;
    framedata::HoloStack stack;
};

/// Main group before tiles, later timepoint first, later filed first: a strict total order, so
/// that no two stacks are ever equivalent.
struct QueueOrder
{
    bool operator()(const Entry& a, const Entry& b) const
    {
        if (a.tile != b.tile)
            return !a.tile;
        if (a.seconds != b.seconds)
            return a.seconds > b.seconds;
        return a.filed > b.filed;
    }
};

/// A timepoint that is not a number counts as the oldest (it would break the order otherwise).
double orderingSeconds(const framedata::HoloStack& stack)
{
    const double seconds = stack.annotations().timepoint().value().count();
    return std::isnan(seconds) ? -std::numeric_limits<double>::infinity() : seconds;
}

} // namespace

struct HoloStackQueuingTimestamps::Private
{
    explicit Private(std::size_t capacity) : capacity(capacity) {}

    /// Removes the entry and returns its stack, which takes over the entry's record.
    framedata::HoloStack take(std::set<Entry, QueueOrder>::const_iterator position)
    {
        auto node = entries.extract(position);
        framedata::HoloStack stack;
        stack = node.value().stack;
        return stack;
    }

    std::set<Entry, QueueOrder> entries;
    const std::size_t capacity;
    std::uint64_t nextFiled = 0;
};

IHoloStackQueuing::~IHoloStackQueuing() = default;

HoloStackQueuingTimestamps::HoloStackQueuingTimestamps(std::size_t capacity) : d(std::make_unique<Private>(capacity)) {}

HoloStackQueuingTimestamps::~HoloStackQueuingTimestamps() = default;

bool HoloStackQueuingTimestamps::add(const framedata::HoloStack& stack)
{
    if (full())
        return false;
    const bool tile = stack.annotations().gridscanIndex().value() > 0;
    d->entries.insert(Entry{tile, orderingSeconds(stack), d->nextFiled++, stack});
    return true;
}

framedata::HoloStack HoloStackQueuingTimestamps::takeFirst()
{
    if (d->entries.empty())
        throw std::runtime_error("no stacks to be retrieved");
    return d->take(d->entries.begin());
}

framedata::HoloStack HoloStackQueuingTimestamps::takeLast()
{
    if (d->entries.empty())
        throw std::runtime_error("no stacks to be retrieved");
    return d->take(std::prev(d->entries.end()));
}

bool HoloStackQueuingTimestamps::empty() const
{
    return d->entries.empty();
}

bool HoloStackQueuingTimestamps::full() const
{
    return d->entries.size() >= d->capacity;
}

std::size_t HoloStackQueuingTimestamps::size() const
{
    return d->entries.size();
}

std::unique_ptr<IHoloStackQueuing> createQueuingStrategy(std::size_t capacity)
{
    return std::make_unique<HoloStackQueuingTimestamps>(capacity);
}

// ---- pipeline ----

Holo2VolPipeline::Pimpl::Pimpl(Holo2VolPipeline& owner, IVolumeGenerator& generator, IHoloStackQueuing& queue)
    : accumulator(nullptr), generator(generator), queue(queue), owner(&owner)
{
    safeMoveToThread(&generator, &worker);
    connect(&generator, &IVolumeGenerator::resultReady, this, &Pimpl::onResult, Qt::QueuedConnection);
    connect(&generator, &IVolumeGenerator::progress, &owner, &Holo2VolPipeline::progress, Qt::QueuedConnection);
    // The stack reaches the worker's thread, where the generator lives, queued with a copy.
    zv::connectAcross(this, &Pimpl::processInThread, &generator,
                      [this](const framedata::HoloStack& stack) { runOnWorker(stack); });
    connect(
        this, &Pimpl::runSucceeded, this, [this] { onRunEnded(nullptr); }, Qt::QueuedConnection);
    connect(
        this, &Pimpl::runFailed, this, [this](const framedata::HoloStack& stack) { onRunEnded(&stack); },
        Qt::QueuedConnection);
    QThread* const home = thread();
    connect(
        this, &Pimpl::handBack, &generator, [this, home] { this->generator.moveToThread(home); },
        Qt::BlockingQueuedConnection);
    worker.start();
}

Holo2VolPipeline::Pimpl::~Pimpl()
{
    // Behind the runs already handed over, the worker gives the generator back to this thread, so
    // that its owner may use and delete it here; then the worker ends.
    emit handBack();
    worker.quit();
    worker.wait();
    QObject::disconnect(&generator, nullptr, this, nullptr);
    QObject::disconnect(&generator, nullptr, owner, nullptr);
}

void Holo2VolPipeline::Pimpl::completeHoloStack()
{
    const framedata::HoloStack stack = accumulator.getStack();
    accumulator.clear();
    stackBegun = false;
    if (stack.data() == nullptr) {
        logger::getLogger("Acquisition")->warn("{}:{} Hologram Accumulator contains an empty stack.", ZV_HERE);
        return;
    }
    if (stopped) {
        emit owner->discardedStack(stack);
        return;
    }
    std::optional<framedata::HoloStack> dropped;
    std::optional<framedata::HoloStack> next;
    bool refused = false;
    {
        const std::lock_guard lock(queueLock);
        if (queue.full() && !queue.empty())
            dropped = queue.takeLast();
        // A queue that still refuses (one of no capacity) gives the new stack up rather than lose it.
        refused = !queue.add(stack);
        if (running == 0 && !queue.empty())
            next = queue.takeFirst();
    }
    if (dropped)
        emit owner->discardedStack(*dropped);
    if (refused)
        emit owner->discardedStack(stack);
    if (next)
        handOver(*next);
}

void Holo2VolPipeline::Pimpl::stopProcessingHolograms()
{
    stopped = true;
    std::vector<framedata::HoloStack> given;
    {
        const std::lock_guard lock(queueLock);
        while (!queue.empty())
            given.push_back(queue.takeFirst());
    }
    for (const framedata::HoloStack& stack : given)
        emit owner->discardedStack(stack);
}

void Holo2VolPipeline::Pimpl::handOver(const framedata::HoloStack& stack)
{
    ++running;
    emit processInThread(stack);
    emit owner->reconstructionStarted(stack);
}

void Holo2VolPipeline::Pimpl::runOnWorker(const framedata::HoloStack& stack)
{
    const bool succeeded = logger::guard(
        "Acquisition", ZV_HERE, "Reconstruction failed, the stack is given up",
        [&] {
            generator.run(stack);
            return true;
        },
        [&](const std::string&) {
            logger::getLogger("Acquisition")->error("{}:{} The stack given up: {}", ZV_HERE, stack.annotations().str());
            return false;
        });
    if (succeeded)
        emit runSucceeded();
    else
        emit runFailed(stack);
}

void Holo2VolPipeline::Pimpl::onResult(const framedata::HoloStack& stack, const framedata::RIVol& volume)
{
    logger::getLogger("Acquisition")->info("{}:{} RIVol ready: {}", ZV_HERE, stack.annotations().str());
    emit owner->riVolReady(stack, volume);
}

void Holo2VolPipeline::Pimpl::onRunEnded(const framedata::HoloStack* failed)
{
    --running;
    if (failed != nullptr)
        emit owner->discardedStack(*failed);
    if (stopped)
        return;
    std::optional<framedata::HoloStack> next;
    {
        const std::lock_guard lock(queueLock);
        if (!queue.empty())
            next = queue.takeFirst();
    }
    if (next)
        handOver(*next);
}

Holo2VolPipeline::Holo2VolPipeline(IVolumeGenerator& generator, IHoloStackQueuing& queue)
    : m_pimpl(std::make_unique<Pimpl>(*this, generator, queue))
{
}

Holo2VolPipeline::~Holo2VolPipeline() = default;

void Holo2VolPipeline::addHolo(const framedata::Hologram& hologram)
{
    // The first hologram's arrival starts what a user waits for, up to the stored volume.
    if (!std::exchange(m_pimpl->stackBegun, true))
        logger::getLogger("Acquisition")
            ->debug("{}:{} First hologram of a stack: {}", ZV_HERE, hologram.annotations().str());
    m_pimpl->accumulator.add(hologram);
}

void Holo2VolPipeline::completeHoloStack()
{
    m_pimpl->completeHoloStack();
}

bool Holo2VolPipeline::isProcessing() const
{
    return m_pimpl->isProcessing();
}

void Holo2VolPipeline::stopProcessingHolograms()
{
    m_pimpl->stopProcessingHolograms();
}

} // namespace zv
