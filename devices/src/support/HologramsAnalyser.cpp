/*
 * Analyses a set of holograms in the background and hands out the results by level. reset() opens
 * a set, addHologram() queues its holograms for a single worker, closeHologramSet() lets that
 * worker end, and the accessors wait for it while serving events. The queue, its flags and the
 * failure are shared under queueMutex; the result list has no lock, because the worker fills it
 * while running and the owner touches it after the worker has ended. A status per level decides
 * what may be read, and one failed hologram fails the whole set until the next reset().
 */
#include "devices/support/HologramsAnalyser.h"

#include "HologramChainsGpu.h"
#include "devices/LogAndThrow.h"
#include "devices/WorkerPool.h"

#include <foundation/RAIIGuard.h>
#include <foundation/WaitServingEvents.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QFuture>
#include <QPromise>

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace zv::devices {

namespace {

// Marks an OPD correction that was not computed, where 0 would look like a measured value.
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();

} // namespace

HologramsAnalyser::Chains::~Chains() = default;

HologramsAnalyser::ChainsFactory HologramsAnalyser::gpuChains()
{
    return [](const Dimensions& hologramDimensions, const Dimensions& secondDimensions, float waveNumber) {
        return std::make_unique<HologramChainsGpu>(hologramDimensions, secondDimensions, waveNumber);
    };
}

const char* HologramsAnalyser::levelName(Level level)
{
    switch (level) {
    case Level::TM1:
        return "TM1";
    case Level::OPD3:
        return "OPD3";
    case Level::CHECK:
        return "CHECK";
    case Level::POLAR:
        return "POLAR";
    }
    return "?";
}

const char* HologramsAnalyser::statusName(DataStatus status)
{
    switch (status) {
    case DataStatus::UNPROCESSED:
        return "unprocessed";
    case DataStatus::PROCESSING:
        return "processing";
    case DataStatus::VALID:
        return "valid";
    case DataStatus::INVALID:
        return "invalid";
    }
    return "?";
}

class HologramsAnalyser::Pimpl
{
public:
    static std::size_t index(Level level) { return static_cast<std::size_t>(level); }
    static bool known(Level level) { return index(level) < LevelCardinality; }

    Pimpl(const Dimensions& hologramDimensions, const Dimensions& secondDimensions, float waveNumber,
          BandPassSupplier bandPassSupplier, ChainsFactory chainsFactory)
        : hologramDimensions(hologramDimensions), secondDimensions(secondDimensions), waveNumber(waveNumber),
          bandPassSupplier(std::move(bandPassSupplier)), chainsFactory(std::move(chainsFactory))
    {
    }

    ~Pimpl()
    {
        // The worker uses both the list and the chains, so it must have ended before they go.
        stopWorker();
        // The device buffers of the list belong to the chains: the list goes first.
        list.clear();
        chains.reset();
    }

    /// Whether the statuses let level be read (the failure of the set aside).
    bool statusesAllow(Level level) const
    {
        const std::size_t l = index(level);
        const std::size_t s = index(start);
        if (l >= LevelCardinality || l < s)
            return false;
        // A set started at TM1 serves TM1 alone, whatever has been accepted since.
        if (start == Level::TM1 && level != Level::TM1)
            return false;
        // The levels from the start up to the requested one must have been accepted, while the
        // requested one need only not be invalid. For a set started at OPD3, OPD3 itself has to be
        // VALID before a later level can be read.
        for (std::size_t k = s; k < l; ++k) {
            if (status[k] != DataStatus::VALID)
                return false;
        }
        return status[l] != DataStatus::INVALID;
    }

    bool failed() const
    {
        std::lock_guard lock(queueMutex);
        return failure.has_value();
    }

    bool isComplete() const
    {
        std::lock_guard lock(queueMutex);
        return complete;
    }

    /// Closes the set, drops what is still queued and joins the worker; no event loop needed,
    /// the worker waits for nothing but its queue.
    void stopWorker()
    {
        {
            std::lock_guard lock(queueMutex);
            // Both flags are needed: abandon makes the worker leave the queued holograms, and
            // complete keeps addHologram() closed until reset() opens a new set. A hologram
            // already in process is finished first, so the wait below can last that long.
            complete = true;
            abandon = true;
        }
        wake.notify_all();
        if (worker.valid())
            worker.wait();
    }

    Chains& ensureChains()
    {
        std::lock_guard lock(chainsMutex);
        if (!chains) {
            // The result is stored in chains after the calibration-data chain is built too; if one
            // of the two steps throws, chains stays empty and the next call starts again.
            auto made = chainsFactory(hologramDimensions, secondDimensions, waveNumber);
            if (pixelSize)
                made->buildCalibData(*pixelSize);
            chains = std::move(made);
        }
        return *chains;
    }

    // Call setPixelSize() before an OPD3 or CHECK analysis: without a camera pixel size the
    // calibration-data chain is not built and this throws.
    Chains& calibChains()
    {
        Chains& c = ensureChains();
        if (!c.hasCalibData())
            logAndThrow<RuntimeError>(ZV_HERE, "ProcChainHologramToCalibData has not been initialized");
        return c;
    }

    // Runs the chains of one level on one hologram. An unknown level passes through the switch to
    // the exception at the end, which the worker records as the failure of the set.
    PreprocessedHologram process(const PlaneData<unsigned char>& hologram, Level level,
                                 const std::array<double, 3>& window)
    {
        Chains& c = ensureChains();
        PreprocessedHologram result{hologram, nullptr, {}, {}, {}};
        switch (level) {
        case Level::TM1: {
            result.deviceImage = c.upload(hologram.data());
            const auto tilts = c.tm1(result.deviceImage);
            result.tm1 = {tilts[0], tilts[1], tilts[2]};
            result.opd3 = {0, 0};
            return result;
        }
        case Level::OPD3:
        case Level::CHECK: {
            Chains& calib = calibChains();
            result.deviceImage = calib.upload(hologram.data());
            const auto figures = calib.calibData(result.deviceImage, level == Level::OPD3);
            // At CHECK the correction is not asked for, so its field becomes NaN; the mean
            // coherence is filled at both levels.
            result.opd3 = {figures.mean_coherence, level == Level::OPD3 ? figures.opd_corr : nanF};
            return result;
        }
        case Level::POLAR: {
            // The device image is not kept in the result, because the polar chain writes over it.
            const auto [i, j, residues, phase] = c.polar(c.upload(hologram.data()), window);
            result.opd3 = {0, 0};
            result.polar = {i, j, residues, phase};
            return result;
        }
        }
        logAndThrow<LogicError>(ZV_HERE, "Not implemented");
    }

    /// The worker of one set: level and window are those of its reset.
    void work(Level level, std::array<double, 3> window)
    {
        std::size_t index = 0;
        for (;;) {
            PlaneData<unsigned char> hologram;
            {
                std::unique_lock lock(queueMutex);
                wake.wait(lock, [this] { return abandon || complete || !queue.empty(); });
                // A closed set is still worked off: with three holograms queued at the close, the
                // worker takes all three and leaves at the empty queue. An abandoned set is left
                // without looking at the queue.
                if (abandon || queue.empty())
                    return;
                // The hologram is moved out so that the lock is free during the analysis and
                // addHologram() need not wait for it.
                hologram = std::move(queue.front());
                queue.pop_front();
            }
            try {
                // One worker takes the holograms in order of arrival, so a result's index in the
                // list is the hologram's index in the set.
                list.push_back(process(hologram, level, window));
            } catch (const std::exception& e) {
                // The worker ends at the first failure; what is still queued is not analysed, and
                // the exception does not leave the pool task.
                recordFailure(index, e.what());
                return;
            } catch (...) {
                recordFailure(index, "unknown error");
                return;
            }
            ++index;
        }
    }

    void recordFailure(std::size_t index, const std::string& cause)
    {
        const std::string message = "Analysis of hologram " + std::to_string(index) + " of the set failed: " + cause;
        // The cause was logged where it arose; the set is reported when it is read.
        logger::getLogger("Devices")->warn("{}:{} {}", ZV_HERE, message);
        fail(message);
    }

    /// The first failure of a set is the one its accessors report.
    void fail(const std::string& message)
    {
        std::lock_guard lock(queueMutex);
        if (!failure)
            failure = message;
    }

    /// The list once the worker has ended. The owner keeps handling its events meanwhile (the
    /// arrival of further holograms, the close of the set). The worker finishes workerEnded
    /// however it ends; a worker the pool drops unrun cancels it.
    std::vector<PreprocessedHologram>& preprocessed()
    {
        // Without a started worker the future is invalid and must not be waited on; the list is
        // then empty.
        if (!workerStarted || worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            return list;
        waitServingEvents(workerEnded);
        // The task finishes workerEnded just before its own end, so this wait covers the last
        // moment in which the worker still runs.
        worker.wait();
        return list;
    }

    void throwIfFailed()
    {
        std::optional<std::string> cause;
        {
            std::lock_guard lock(queueMutex);
            cause = failure;
        }
        if (cause)
            logAndThrow<RuntimeError>(ZV_HERE, *cause);
    }

    /// The list for the accessors: the worker has ended and did not fail.
    std::vector<PreprocessedHologram>& whole()
    {
        // Wait first, then ask for the failure: the worker can fail up to its last hologram.
        auto& result = preprocessed();
        throwIfFailed();
        return result;
    }

    /// Replaces the list by level's results, computed from each hologram's device image. Done
    /// once per set: a second request reuses them (a polar derivation writes over the images).
    void derive(Level level)
    {
        // The level the set was started at is PROCESSING, so its results come straight from the
        // worker and are not derived again.
        if (status[index(level)] != DataStatus::UNPROCESSED)
            return;
        auto& current = whole();
        if (derived[index(level)])
            return;
        std::vector<PreprocessedHologram> results;
        results.reserve(current.size());
        for (std::size_t k = 0; k < current.size(); ++k) {
            const PreprocessedHologram& from = current[k];
            // A polar analysis leaves no device image, so nothing further can be derived from its
            // results.
            if (!from.deviceImage)
                logAndThrow<LogicError>(ZV_HERE,
                                        "Hologram " + std::to_string(k) + " of the set has no device image left");
            PreprocessedHologram to{from.hologram, nullptr, {}, {}, {}};
            if (level == Level::CHECK) {
                to.deviceImage = from.deviceImage;
                to.opd3 = {calibChains().calibData(from.deviceImage, false).mean_coherence, nanF};
            } else {
                const auto [i, j, residues, phase] = ensureChains().polar(from.deviceImage, bandPass);
                // Polar entries keep the hologram but get zero OPD3 figures and no device image.
                // Read the coherence and OPD3 data before the polar data of the same set.
                to.opd3 = {0, 0};
                to.polar = {i, j, residues, phase};
            }
            results.push_back(std::move(to));
        }
        current = std::move(results);
        derived[index(level)] = true;
    }

    /// One message for every accessor: the states read a set's TM1 data first.
    void requireComplete()
    {
        if (!isComplete())
            logAndThrow<LogicError>(ZV_HERE,
                                    "Set is not complete, cannot retrieve TM1 data. Did you call closehologramSet()?");
    }

    std::string status3(const char* name, Level level) const
    {
        return std::string(", ") + name + "=" + statusName(status[index(level)]);
    }

    Level start = Level::TM1;
    const Dimensions hologramDimensions;
    const Dimensions secondDimensions;
    std::optional<ReconstructionData::CameraPixelSize> pixelSize;
    const float waveNumber;
    const BandPassSupplier bandPassSupplier;
    const ChainsFactory chainsFactory;
    std::array<double, 3> bandPass{};
    // The levels start INVALID, so none of them can be read before the first reset().
    std::array<DataStatus, LevelCardinality> status{DataStatus::INVALID, DataStatus::INVALID, DataStatus::INVALID,
                                                    DataStatus::INVALID};
    std::array<bool, LevelCardinality> derived{};

    mutable std::mutex queueMutex;
    std::condition_variable wake;
    std::deque<PlaneData<unsigned char>> queue;
    // True from the start, so holograms are refused until reset() opens a set.
    bool complete = true;
    bool abandon = false;
    std::optional<std::string> failure;

    std::shared_future<void> worker;
    // Tells the event loop that the worker has ended, while worker is the future that can be
    // waited on without one.
    QFuture<void> workerEnded;
    bool workerStarted = false;
    std::vector<PreprocessedHologram> list;

    std::mutex chainsMutex;
    std::unique_ptr<Chains> chains;
};

HologramsAnalyser::HologramsAnalyser(const Dimensions& hologramDimensions, const Dimensions& secondDimensions,
                                     float waveNumber, BandPassSupplier bandPassSupplier, ChainsFactory chainsFactory)
    : m_d(std::make_unique<Pimpl>(hologramDimensions, secondDimensions, waveNumber, std::move(bandPassSupplier),
                                  std::move(chainsFactory)))
{
    invalidateData();
}

HologramsAnalyser::~HologramsAnalyser() = default;

void HologramsAnalyser::reset(Level level)
{
    // A set that was never closed: its worker must not share the new queue.
    m_d->stopWorker();
    m_d->start = level;
    logger::getLogger("Devices")->debug("{}:{} Resetting HologramsAnalyser at level {}", ZV_HERE, levelName(level));
    // Asked once per set: the worker and a later polar derivation use the same band pass.
    const BandPass1024 bandPass = m_d->bandPassSupplier();
    {
        std::lock_guard lock(m_d->chainsMutex);
        // The old list points into the chains' device buffers, so it is cleared together with this
        // rewind.
        if (m_d->chains)
            m_d->chains->rewind();
    }
    m_d->bandPass = {bandPass.coordI().value(), bandPass.coordJ().value(), bandPass.radius().value()};
    m_d->list.clear();
    {
        std::lock_guard lock(m_d->queueMutex);
        m_d->queue.clear();
        m_d->failure.reset();
        m_d->complete = false;
        m_d->abandon = false;
    }
    m_d->worker = {};
    m_d->workerEnded = {};
    m_d->workerStarted = false;
    m_d->derived = {};
    m_d->status.fill(DataStatus::UNPROCESSED);
    // A level outside the four has no status: its worker reports it.
    if (Pimpl::known(level))
        m_d->status[Pimpl::index(level)] = DataStatus::PROCESSING;
}

void HologramsAnalyser::addHologram(const PlaneData<unsigned char>& hologram)
{
    if (m_d->isComplete())
        logAndThrow<LogicError>(ZV_HERE, "Set is complete, cannot add hologram. Did you call reset()?");
    // The upload reads the analyser's dimensions from the pixels, whatever the plane holds. A set
    // missing a hologram of its turn is no set: it fails as a whole, as when a chain fails on one.
    const auto& dims = m_d->hologramDimensions;
    // dims[0] is the height and dims[1] the width. The element count is compared too, so a plane
    // whose content does not match its own height and width is refused.
    if (static_cast<std::size_t>(hologram.height()) != dims[0] || static_cast<std::size_t>(hologram.width()) != dims[1]
        || hologram.elementCount() != dims[0] * dims[1]) {
        const std::string cause = "Hologram of " + std::to_string(hologram.height()) + "x"
                                  + std::to_string(hologram.width()) + " pixels refused: the set takes "
                                  + std::to_string(dims[0]) + "x" + std::to_string(dims[1]);
        // Recorded before the throw, so the set stays failed even if the caller handles the
        // exception.
        m_d->fail(cause);
        logAndThrow<RuntimeError>(ZV_HERE, cause);
    }
    // Nothing more of a failed set is analysed.
    if (m_d->failed())
        return;
    // The worker starts with the first hologram, so an empty set takes no thread and its accessors
    // return empty lists.
    if (!m_d->workerStarted) {
        // On the devices library's worker pool: the device thread waits for it.
        auto ended = std::make_shared<QPromise<void>>();
        ended->start();
        m_d->workerEnded = ended->future();
        // Level and band pass are copied into the task, so it does not read these members from the
        // pool thread. The raw pointer holds because stopWorker() waits for the task before the
        // Pimpl's members are destroyed.
        m_d->worker = runOnWorkerPool([d = m_d.get(), level = m_d->start, window = m_d->bandPass, ended] {
                          const RAIIGuard finish([] {}, [&ended] { ended->finish(); });
                          d->work(level, window);
                      }).share();
        m_d->workerStarted = true;
    }
    {
        std::lock_guard lock(m_d->queueMutex);
        m_d->queue.push_back(hologram);
    }
    m_d->wake.notify_all();
}

// The accessors of the levels refuse a set that is still open. Closing it again changes nothing.
void HologramsAnalyser::closeHologramSet()
{
    {
        std::lock_guard lock(m_d->queueMutex);
        m_d->complete = true;
    }
    m_d->wake.notify_all();
}

// True does not mean that results are ready: the set may be open and the worker still running. A
// later failure can turn the answer to false.
bool HologramsAnalyser::hasData(Level level) const
{
    return m_d->statusesAllow(level) && !m_d->failed();
}

void HologramsAnalyser::acceptData(Level level)
{
    if (!Pimpl::known(level))
        logAndThrow<LogicError>(ZV_HERE, "Unknown analysis level " + std::to_string(Pimpl::index(level)));
    logger::getLogger("Devices")->debug("{}:{} Accepting data at level {}", ZV_HERE, levelName(level));
    // Opens the way to later levels; the results themselves are not examined.
    m_d->status[Pimpl::index(level)] = DataStatus::VALID;
}

// Changes the statuses alone: the list and the worker are left as they are, so holograms() still
// works.
void HologramsAnalyser::invalidateData()
{
    m_d->status.fill(DataStatus::INVALID);
}

std::vector<HologramsAnalyser::TM1> HologramsAnalyser::tm1Data() const
{
    if (!m_d->statusesAllow(Level::TM1))
        logAndThrow<LogicError>(ZV_HERE, std::string("Cannot retrieve TM1 data (start=") + levelName(m_d->start) + ":"
                                             + statusName(m_d->status[Pimpl::index(Level::TM1)]) + ")");
    // Checked before whole(), which on an open set with a running worker would wait until the set
    // is closed.
    m_d->requireComplete();
    std::vector<TM1> result;
    for (const auto& p : m_d->whole())
        result.push_back(p.tm1);
    return result;
}

std::vector<HologramsAnalyser::OPD3> HologramsAnalyser::opd3Data() const
{
    if (!m_d->statusesAllow(Level::OPD3))
        logAndThrow<LogicError>(ZV_HERE, std::string("Cannot retrieve OPD3 data (start=") + levelName(m_d->start)
                                             + m_d->status3("TM1", Level::TM1) + m_d->status3("OPD3", Level::OPD3)
                                             + ")");
    m_d->requireComplete();
    std::vector<OPD3> result;
    for (const auto& p : m_d->whole())
        result.push_back(p.opd3);
    return result;
}

std::vector<float> HologramsAnalyser::meanCoherenceData() const
{
    if (!m_d->statusesAllow(Level::CHECK))
        logAndThrow<LogicError>(ZV_HERE, std::string("Cannot retrieve Calib Check data (start=") + levelName(m_d->start)
                                             + ":" + statusName(m_d->status[Pimpl::index(Level::CHECK)]) + ")");
    m_d->requireComplete();
    // An accepted OPD3 set already carries the mean coherence in its figures, so they are read as
    // they are.
    if (m_d->status[Pimpl::index(Level::OPD3)] != DataStatus::VALID)
        m_d->derive(Level::CHECK);
    std::vector<float> result;
    for (const auto& p : m_d->whole())
        result.push_back(p.opd3.meanCoherence);
    return result;
}

std::vector<HologramsAnalyser::Polar> HologramsAnalyser::polarData() const
{
    if (!m_d->statusesAllow(Level::POLAR))
        logAndThrow<LogicError>(ZV_HERE, std::string("Cannot retrieve Polar data (start=") + levelName(m_d->start)
                                             + m_d->status3("TM1", Level::TM1) + m_d->status3("OPD3", Level::OPD3)
                                             + m_d->status3("Polar", Level::POLAR) + ")");
    m_d->requireComplete();
    m_d->derive(Level::POLAR);
    std::vector<Polar> result;
    for (const auto& p : m_d->whole())
        result.push_back(p.polar);
    return result;
}

std::vector<PlaneData<unsigned char>> HologramsAnalyser::holograms() const
{
    // Asks neither for a status nor for a closed set; while the worker runs on an open set, this
    // waits until it is closed.
    std::vector<PlaneData<unsigned char>> result;
    for (const auto& p : m_d->whole())
        result.push_back(p.hologram);
    return result;
}

std::size_t HologramsAnalyser::imageSize() const
{
    return m_d->hologramDimensions[0] * m_d->hologramDimensions[1];
}

void HologramsAnalyser::setPixelSize(const ReconstructionData::CameraPixelSize& pixelSize)
{
    // An unchanged size returns early and spares a rebuild of the calibration-data chain.
    if (m_d->pixelSize && !(*m_d->pixelSize != pixelSize))
        return;
    m_d->pixelSize = pixelSize;
    std::lock_guard lock(m_d->chainsMutex);
    if (m_d->chains)
        m_d->chains->buildCalibData(pixelSize);
}

const HologramsAnalyser::Dimensions& HologramsAnalyser::hologramDimensions() const
{
    return m_d->hologramDimensions;
}

const HologramsAnalyser::Dimensions& HologramsAnalyser::secondDimensions() const
{
    return m_d->secondDimensions;
}

float HologramsAnalyser::waveNumber() const
{
    return m_d->waveNumber;
}

const std::optional<ReconstructionData::CameraPixelSize>& HologramsAnalyser::pixelSize() const
{
    return m_d->pixelSize;
}

} // namespace zv::devices
