#include "algochain/procchain/ProcChainRytovMulti.h"

#include "algochain/LogAndThrow.h"
#include "algochain/ProcessingFatalError.h"
#include "algochain/proc/MemoryTag.h"
#include "algochain/proc/cuda/DeviceMem.h"
#include "algochain/proc/demodulation/ProcDemodulate.h"
#include "algochain/proc/demodulation/ProcDetectCarrierWave.h"
#include "algochain/proc/demodulation/ProcFindPhaseResidues.h"
#include "algochain/proc/demodulation/ProcFringeQualityEstimator.h"
#include "algochain/proc/demodulation/ProcUnwrapMulti.h"
#include "algochain/proc/fourier_transform/ProcFFT.h"
#include "algochain/proc/math_basics/ProcComplexToPolarForm.h"
#include "algochain/proc/polynomial_fit/ProcFit2DGaussian.h"
#include "algochain/proc/polynomial_fit/ProcFitField.h"
#include "algochain/proc/utils/ProcConvert.h"
#include "algochain/proc/utils/ProcCopy.h"
#include "algochain/procchain/DiscontinuityLength.h"
#include "algochain/procchain/MakeComplexArray.h"
#include "algochain/procchain/MakeRealRytovField.h"
#include "algochain/procchain/SubtractZernike.h"

#include <cuda/Cuda.h>
#include <cuda/Runtime.h>
#include <cuda/ScopedSerialExecution.h>
#include <logging/Logger.h>
#include <memory/UnmanagedArray.h>
#include <parallel/ThreadPoolFutures.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <condition_variable>
#include <cmath>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::algochain {

namespace {

constexpr std::array<zv::Aberration, 3> ABERRATIONS{zv::Aberration::Piston, zv::Aberration::TiltY,
                                                    zv::Aberration::TiltX};
/// The phase's piston and tilts are fitted to the medium around the cells, on 30 x 30 samples a
/// thirty-second of the field apart, over all of it but a thirty-second on each side: the medium
/// beside a cell that fills most of the field's middle then still holds most of them.
int backgroundStep(int extent)
{
    return std::max(1, extent / 32);
}

void selectDevice()
{
    // Without a device the selection fails; the runtime would keep that as the thread's last
    // error and the next check of a step's launch would report it as its own.
    if (cudaSetDevice(Cuda::device()) != cudaSuccess)
        cudaGetLastError();
}

std::size_t pixels(int a, int b)
{
    return static_cast<std::size_t>(a) * static_cast<std::size_t>(b);
}

/// Whether every part of the samples is finite, worked out side by side: a magnitude is at most
/// FLT_MAX exactly when it is finite (NaN compares false).
bool allFinite(const float2* samples, std::size_t count)
{
    int nonFinite = 0;
#pragma omp simd reduction(| : nonFinite)
    for (std::size_t i = 0; i < count; ++i)
        nonFinite |= static_cast<int>(!(std::fabs(samples[i].x) <= FLT_MAX))
                     | static_cast<int>(!(std::fabs(samples[i].y) <= FLT_MAX));
    return nonFinite == 0;
}

} // namespace

/// The steps that turn one hologram into its field, with their own work buffers (the field's
/// planes among them): each lane is used by one thread at a time, so that holograms are
/// processed side by side.
struct RytovLane
{
    RytovLane(int holoDimX, int holoDimY, int rytovDimX, int rytovDimY, float apodization,
              const ProcUnwrapMulti& unwrapSteps)
        : fft(std::vector<int>{holoDimX, holoDimY}, ProcFFT::Forward, {0.0, 0.0}), detect(holoDimX, holoDimY, 64),
          quality(holoDimX, holoDimY, 32, 5, 95),
          demodulate(holoDimX, holoDimY, rytovDimX, rytovDimY, apodization, mem), polar(rytovDimX, rytovDimY, false),
          residues(rytovDimX, rytovDimY, rytovDimX * 16 / holoDimX), unwrap(unwrapSteps),
          fitField(rytovDimX, rytovDimY, backgroundStep(rytovDimX), backgroundStep(rytovDimY), 1, 1,
                   backgroundStep(rytovDimX), backgroundStep(rytovDimY), ABERRATIONS, true),
          basis(std::array<std::size_t, 2>{static_cast<std::size_t>(rytovDimX), static_cast<std::size_t>(rytovDimY)},
                ABERRATIONS),
          fitGaussian(rytovDimX, rytovDimY, rytovDimX * 32 / holoDimX, rytovDimY * 32 / holoDimY,
                      rytovDimX * 32 / holoDimX, rytovDimY * 32 / holoDimY)
    {
        const std::size_t rytovPixels = pixels(rytovDimX, rytovDimY);
        planes = mem.managedDeviceArray<float>(3 * rytovPixels);
        field = mem.managedDeviceArray<float2>(rytovPixels);
    }

    // Before the steps that borrow from it, so that it goes last.
    DeviceMem mem;
    ProcCopy<unsigned char> upload;
    ProcCopy<float2> download;
    ProcConvert<unsigned char, float2> convert;
    ProcFFT fft;
    ProcDetectCarrierWave detect;
    ProcFringeQualityEstimator quality;
    ProcDemodulate demodulate;
    ProcComplexToPolarForm polar;
    ProcFindPhaseResidues residues;
    ProcUnwrapMulti unwrap;
    ProcFitField fitField;
    ZernikeBasis basis;
    ProcFit2DGaussian fitGaussian;
    float* planes = nullptr; // amplitude, phase and a spare plane
    float2* field = nullptr;
};

/// The hologram slots on the device: a worker holds one from the upload of its hologram until
/// the field's planes are split off, so the slots bound the device memory of the holograms while
/// every worker keeps busy.
class RytovSlots
{
public:
    explicit RytovSlots(std::size_t count)
    {
        for (std::size_t k = count; k > 0; --k)
            m_free.push_back(k - 1);
    }

    std::size_t acquire()
    {
        std::unique_lock lock(m_mutex);
        m_available.wait(lock, [&] { return !m_free.empty(); });
        const std::size_t k = m_free.back();
        m_free.pop_back();
        return k;
    }

    void release(std::size_t k)
    {
        {
            std::lock_guard lock(m_mutex);
            m_free.push_back(k);
        }
        m_available.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_available;
    std::vector<std::size_t> m_free;
};

/// Gives a held slot back, also when the hologram's processing throws.
class HeldSlot
{
public:
    explicit HeldSlot(RytovSlots& pool) : m_slots(pool), m_slot(pool.acquire()) {}
    ~HeldSlot() { release(); }
    HeldSlot(const HeldSlot&) = delete;
    HeldSlot& operator=(const HeldSlot&) = delete;

    std::size_t index() const { return m_slot; }
    void release()
    {
        if (std::exchange(m_held, false))
            m_slots.release(m_slot);
    }

private:
    RytovSlots& m_slots;
    std::size_t m_slot;
    bool m_held = true;
};

/// What the processing of one hologram hands back to the chain.
struct RytovSlotResult
{
    std::unique_ptr<float2[]> field;
    bool finite = true;
    std::array<int, 2> carrierWave{0, 0};
    double fringeQuality = 0.0;
    int residues = 0;
    int discontinuity = 0;
    std::array<float, 3> coefficients{0.0f, 0.0f, 0.0f};
    std::exception_ptr error;
};

/// The fields finished so far that idle workers have not taken yet, and how many workers still
/// process holograms.
class FinishedFields
{
public:
    explicit FinishedFields(std::size_t workers) : m_busy(workers) {}

    void add(std::size_t k)
    {
        {
            std::lock_guard lock(m_mutex);
            m_ready.push_back(k);
        }
        m_changed.notify_one();
    }

    /// A worker found no hologram left.
    void leave()
    {
        {
            std::lock_guard lock(m_mutex);
            --m_busy;
        }
        m_changed.notify_all();
    }

    /// The next finished field for an idle worker, oldest first, waiting while none is there but
    /// more may come; none once every worker has left and every field is taken, or after a failure.
    std::optional<std::size_t> next(const std::atomic<bool>& failed)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return failed || m_next < m_ready.size() || m_busy == 0; });
        if (failed || m_next == m_ready.size())
            return std::nullopt;
        return m_ready[m_next++];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::size_t> m_ready;
    std::size_t m_next = 0;
    std::size_t m_busy;
};

struct ProcChainRytovMulti::Impl
{
    Impl(std::uint8_t gpuBuffers, std::uint8_t holoSteps, int holoDimX, int holoDimY, int rytovDimX, int rytovDimY,
         float apodization)
        : holoDimX(holoDimX), holoDimY(holoDimY), rytovDimX(rytovDimX), rytovDimY(rytovDimY),
          holoPixels(pixels(holoDimX, holoDimY)), rytovPixels(pixels(rytovDimX, rytovDimY)), gpuBuffers(gpuBuffers),
          holoSteps(holoSteps), stackAnnotations(zv::BandPass1024(0, 0, 0, "BandPass"), zv::annotations::Annotations())
    {
        // The first lane is made alone: when its demodulation refuses field extents larger than
        // the hologram's, neither the other lanes nor the slots are made.
        lanes.push_back(std::make_unique<RytovLane>(holoDimX, holoDimY, rytovDimX, rytovDimY, apodization,
                                                    ProcUnwrapMulti(rytovDimX, rytovDimY)));
        // One lane per hardware thread: the slots, not the lanes, bound the holograms on the device.
        const std::size_t laneCount = zv::ThreadPoolFutures::defaultThreadCount();
        while (lanes.size() < laneCount)
            lanes.push_back(std::make_unique<RytovLane>(holoDimX, holoDimY, rytovDimX, rytovDimY, apodization,
                                                        lanes.front()->unwrap));
        byteHolograms = mem.managedDeviceArray<unsigned char>(gpuBuffers * holoPixels);
        complexHolograms = mem.managedDeviceArray<float2>(gpuBuffers * holoPixels);
    }

    /// Refuses holograms that do not hold holoPixels bytes, before anything is copied.
    void checkHologram(const std::string& what, std::size_t count, const void* data) const;
    /// Turns the hologram into its field with the steps of lane, in a slot held while needed.
    void processHologram(RytovLane& lane, RytovSlots& hologramSlots, const unsigned char* hologram,
                         RytovSlotResult& result) const;
    /// The annotation of a processed hologram's field, its carrier corrected by the fitted tilts.
    zv::annotations::RytovField annotationOf(const RytovSlotResult& result) const;
    /// Processes the holograms of the indices side by side on the pool's workers, each in a slot
    /// while it needs one, and appends their fields in index order; workers left without a
    /// hologram do the idle work on the fields finished.
    template <class Source>
    void processAll(const std::vector<std::size_t>& indices, const Source& hologram, zv::ThreadPoolFutures& pool,
                    const IdleWork& idle, Fields& fields);
    Fields runChunks(const std::vector<std::vector<std::size_t>>& chunks, const auto& hologram, bool logIndices,
                     std::size_t planeCount, const IdleWork& idle);

    int holoDimX;
    int holoDimY;
    int rytovDimX;
    int rytovDimY;
    std::size_t holoPixels;
    std::size_t rytovPixels;
    std::uint8_t gpuBuffers;
    std::uint8_t holoSteps;
    unsigned char* byteHolograms = nullptr;
    float2* complexHolograms = nullptr;
    // Before the lanes and the slots, so that it goes last.
    DeviceMem mem;
    std::vector<std::unique_ptr<RytovLane>> lanes;
    zv::annotations::HoloStack stackAnnotations;
    std::array<double, 3> bandpass{0.0, 0.0, 0.0};
    // Elements of earlier fields for the next run's (recycle), and how many fields the last run made.
    std::vector<std::unique_ptr<float2[]>> spares;
    std::size_t lastCount = 0;
};

void ProcChainRytovMulti::Impl::checkHologram(const std::string& what, std::size_t count, const void* data) const
{
    if (count != holoPixels || data == nullptr)
        logAndThrow<LogicError>(ZV_HERE, what + " holds " + std::to_string(data == nullptr ? 0 : count)
                                             + " pixels per hologram; the chain needs " + std::to_string(holoDimX)
                                             + " x " + std::to_string(holoDimY));
}

void ProcChainRytovMulti::Impl::processHologram(RytovLane& lane, RytovSlots& hologramSlots,
                                                const unsigned char* hologram, RytovSlotResult& result) const
{
    const auto logger = logger::getLogger("Algochain");
    const std::string_view source = logger::sourceName(__FILE__);
    HeldSlot held(hologramSlots);
    const std::size_t k = held.index();
    unsigned char* bytes = byteHolograms + k * holoPixels;
    float2* slot = complexHolograms + k * holoPixels;
    float* amplitudePlane = lane.planes;
    float* phasePlane = amplitudePlane + rytovPixels;

    lane.upload.apply(bytes, hologram, holoPixels, HostToDevice);
    lane.convert.apply(slot, bytes, holoPixels, zv::memory_tag::device);
    lane.fft.apply(slot, slot, 1.0f);
    lane.detect.apply(result.carrierWave.data(), slot);
    logger->trace("{}:{} carrier wave values {} {}", source, __LINE__, result.carrierWave[0], result.carrierWave[1]);
    lane.quality.apply(&result.fringeQuality, slot, result.carrierWave);
    lane.demodulate.apply(slot, slot, bandpass, result.carrierWave);
    lane.polar.apply(amplitudePlane, slot);
    // The rest works on the lane's planes: another hologram may take the slot.
    held.release();
    std::tuple<std::vector<int>, std::vector<int>> found;
    lane.residues.apply(&found, phasePlane, zv::memory_tag::device);
    result.residues = static_cast<int>(std::get<0>(found).size() + std::get<1>(found).size());
    logger->trace("{}:{} residues({}): {}", source, __LINE__, k, result.residues);
    std::vector<float*> phases{phasePlane};
    lane.unwrap.apply(&phases, &phases);

    using View = zv::memory::UnmanagedArray<float, 2, 1>;
    using ComplexView = zv::memory::UnmanagedArray<float2, 2, 1>;
    const View::Shape shape{static_cast<std::size_t>(rytovDimX), static_cast<std::size_t>(rytovDimY)};
    try {
        View phase(shape, phasePlane);
        View amplitude(shape, amplitudePlane);
        ComplexView field(shape, lane.field);
        result.discontinuity = static_cast<int>(discontinuityLength(phase, 6.2831855f));
        lane.fitField.apply(result.coefficients.data(), phase.data());
        logger->trace("{}:{} Aberrations coefficients: piston = {} tilt Y = {} tilt X = {}", source, __LINE__,
                      result.coefficients[0], result.coefficients[1], result.coefficients[2]);
        lane.basis.subtract(phase, result.coefficients.data(), phase);
        std::array<double, 6> gaussian{};
        lane.fitGaussian.apply(&gaussian, amplitude.data());
        makeRealRytovField(amplitude, gaussian, amplitude);
        makeComplexArray(amplitude, phase, field);
    } catch (const std::exception& e) {
        logAndThrow<ProcessingFatalError>(ZV_HERE, e.what(), e.what());
    }

    if (!result.field)
        result.field = std::make_unique_for_overwrite<float2[]>(rytovPixels);
    lane.download.apply(result.field.get(), lane.field, rytovPixels, DeviceToHost);
    result.finite = allFinite(result.field.get(), rytovPixels);
}

zv::annotations::RytovField ProcChainRytovMulti::Impl::annotationOf(const RytovSlotResult& result) const
{
    const double pi = std::numbers::pi;
    const int coordI = static_cast<int>(bandpass[0]);
    const int coordJ = static_cast<int>(bandpass[1]);
    const int halfX = holoDimX / 2;
    const double ci = coordI > halfX ? coordI - holoDimX : coordI;
    double carrierWaveX = ci - result.carrierWave[0] - static_cast<double>(result.coefficients[1]) * 0.5 / pi;
    if (carrierWaveX > halfX)
        carrierWaveX -= holoDimX;
    const int halfY = holoDimY / 2;
    const double cj = coordJ > halfY ? coordJ - holoDimY : coordJ;
    const double carrierWaveY = cj - result.carrierWave[1] - static_cast<double>(result.coefficients[2]) * 0.5 / pi;
    return zv::annotations::RytovField(bandpass[0], bandpass[1], bandpass[2], carrierWaveX, carrierWaveY,
                                       result.residues, result.fringeQuality, result.discontinuity, stackAnnotations);
}

template <class Source>
void ProcChainRytovMulti::Impl::processAll(const std::vector<std::size_t>& indices, const Source& hologram,
                                           zv::ThreadPoolFutures& pool, const IdleWork& idle, Fields& fields)
{
    const std::size_t count = indices.size();
    const std::size_t workerCount = std::min(count, lanes.size());
    RytovSlots hologramSlots(gpuBuffers);
    std::vector<RytovSlotResult> results(count);
    for (std::size_t k = 0; k < count && !spares.empty(); ++k) {
        results[k].field = std::move(spares.back());
        spares.pop_back();
    }
    spares.clear();
    lastCount = count;
    std::vector<std::optional<Field>> made(count);
    FinishedFields finished(workerCount);
    // Without a beginning there is no idle work: what it failed to prepare may be needed.
    bool idleWork = static_cast<bool>(idle.field);
    try {
        if (idle.begin)
            idle.begin(count);
    } catch (...) {
        idleWork = false;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    // One worker's part: holograms while there are any, then idle work while there is some.
    const auto work = [&](std::size_t w) {
        selectDevice();
        // Each worker has a whole hologram to itself: splitting its small passes over the
        // machine again would only add wake-ups.
        zv::gpu::ScopedSerialExecution serial;
        // Holograms are taken in order and none after a failure, so every hologram before a
        // failed one has run, as if they had been processed one after the other.
        for (std::size_t k = next++; k < count && !failed; k = next++) {
            try {
                RytovSlotResult& result = results[k];
                processHologram(*lanes[w], hologramSlots, hologram(indices[k]), result);
                made[k].emplace(std::array<int, 2>{rytovDimY, rytovDimX}, std::move(result.field),
                                annotationOf(result));
                if (idleWork)
                    finished.add(k);
            } catch (...) {
                results[k].error = std::current_exception();
                failed = true;
            }
        }
        finished.leave();
        if (!idleWork)
            return;
        while (const auto k = finished.next(failed)) {
            try {
                idle.field(*k, w, *made[*k]);
            } catch (...) {
                // Only work ahead: whoever needs it does it again and reports what fails.
            }
        }
    };
    std::vector<std::future<void>> workers;
    workers.reserve(workerCount);
    for (std::size_t w = 0; w < workerCount; ++w) {
        try {
            workers.push_back(pool.submit([&work, w] { work(w); }));
        } catch (...) {
            // The workers not started count as gone; those started stop at once and are
            // waited for before the failure leaves: they use what this call holds.
            failed = true;
            for (std::size_t u = workers.size(); u < workerCount; ++u)
                finished.leave();
            for (auto& worker : workers)
                worker.wait();
            throw;
        }
    }
    for (auto& worker : workers)
        worker.get();
    for (const RytovSlotResult& result : results)
        if (result.error)
            std::rethrow_exception(result.error);

    const auto logger = logger::getLogger("Algochain");
    const std::string_view source = logger::sourceName(__FILE__);
    for (std::size_t k = 0; k < count; ++k) {
        if (!results[k].finite)
            logger->warn("{}:{} {}", source, __LINE__, "Non-finite Rytov field");
        fields.push_back(std::move(*made[k]));
    }
}

ProcChainRytovMulti::Fields ProcChainRytovMulti::Impl::runChunks(const std::vector<std::vector<std::size_t>>& chunks,
                                                                 const auto& hologram, bool logIndices,
                                                                 std::size_t planeCount, const IdleWork& idle)
{
    const auto logger = logger::getLogger("Algochain");
    Fields fields;
    std::vector<std::size_t> indices;
    for (const auto& chunk : chunks) {
        if (logIndices) {
            logger->trace("{}:{} {} holograms to copy", logger::sourceName(__FILE__), __LINE__, planeCount);
            std::string text = std::to_string(chunk.size()) + " indices: [";
            for (std::size_t index : chunk)
                text += std::to_string(index) + ", ";
            text += "]";
            logger->trace("{}:{} {}", logger::sourceName(__FILE__), __LINE__, text);
        }
        indices.insert(indices.end(), chunk.begin(), chunk.end());
    }
    // The chunks go through the slots one after the other without a pause between them: a
    // worker done with the last holograms of one chunk starts on the next one.
    zv::ThreadPoolFutures pool(static_cast<unsigned>(std::min(lanes.size(), std::max<std::size_t>(indices.size(), 1))));
    processAll(indices, hologram, pool, idle, fields);
    // Every map is unwrapped along its reliability path.
    logger->trace("{}:{} Robust Unwraps / Total: {} / {}", logger::sourceName(__FILE__), __LINE__, indices.size(),
                  indices.size());
    return fields;
}

ProcChainRytovMulti::ProcChainRytovMulti(std::uint8_t gpuBuffers, std::uint8_t holoSteps, int holoDimX, int holoDimY,
                                         int rytovDimX, int rytovDimY, float apodization, int /*maxWrappedPixels*/)
{
    if (gpuBuffers < 1)
        logAndThrow<LogicError>(ZV_HERE, "The Rytov chain needs at least one hologram slot (gpuBuffers)");
    if (holoSteps < 1)
        logAndThrow<LogicError>(ZV_HERE, "The Rytov chain needs a hologram stride of at least 1 (holoSteps)");
    selectDevice();
    m_impl = std::make_unique<Impl>(gpuBuffers, holoSteps, holoDimX, holoDimY, rytovDimX, rytovDimY, apodization);
}

ProcChainRytovMulti::~ProcChainRytovMulti() = default;

void ProcChainRytovMulti::recycle(Fields& previous)
{
    Impl& impl = *m_impl;
    const std::array<int, 2> extents{impl.rytovDimY, impl.rytovDimX};
    for (Field& field : previous) {
        if (impl.spares.size() >= impl.lastCount)
            return;
        if (field.dims() != extents)
            continue;
        if (auto elements = field.takeUnsharedElements())
            impl.spares.push_back(std::move(elements));
    }
}

ProcChainRytovMulti::Fields ProcChainRytovMulti::run(const HoloStack& stack, const IdleWork& idle)
{
    selectDevice();
    const auto& dims = stack.dims();
    if (dims[0] <= 0)
        return {};
    Impl& impl = *m_impl;
    const std::size_t planePixels = dims[1] < 0 || dims[2] < 0 ? 0 : pixels(dims[1], dims[2]);
    impl.checkHologram("The hologram stack", planePixels, stack.data());

    const auto copy = stack;
    logger::getLogger("Algochain")
        ->debug("{}:{} Copied {}x{}x{} stack to {}x{}x{}", logger::sourceName(__FILE__), __LINE__, dims[0], dims[1],
                dims[2], copy.dims()[0], copy.dims()[1], copy.dims()[2]);
    impl.stackAnnotations = copy.annotations();
    const zv::BandPass1024& bandpass = copy.annotations().bandpass();
    impl.bandpass = {bandpass.coordI().value(), bandpass.coordJ().value(), bandpass.radius().value()};

    const auto chunks = hologramProcessingChunks(dims[0], impl.gpuBuffers, impl.holoSteps);
    const unsigned char* pixelsOfStack = copy.data();
    const std::size_t holoPixels = impl.holoPixels;
    return impl.runChunks(
        chunks, [&](std::size_t i) { return pixelsOfStack + i * holoPixels; }, false, 0, idle);
}

ProcChainRytovMulti::Fields ProcChainRytovMulti::run(const std::vector<zv::PlaneData<unsigned char>>& holograms,
                                                     const std::array<double, 3>& bandpass, const IdleWork& idle)
{
    selectDevice();
    if (holograms.empty())
        return {};
    Impl& impl = *m_impl;
    for (std::size_t i = 0; i < holograms.size(); ++i) {
        const auto& plane = holograms[i];
        const std::size_t declared =
            plane.height() < 0 || plane.width() < 0 ? 0 : pixels(plane.height(), plane.width());
        impl.checkHologram("Hologram plane " + std::to_string(i), declared == plane.elementCount() ? declared : 0,
                           plane.constData());
    }
    const std::vector<zv::PlaneData<unsigned char>> copy = holograms;
    logger::getLogger("Algochain")
        ->debug("{}:{} Copied {} holograms to {}", logger::sourceName(__FILE__), __LINE__, holograms.size(),
                copy.size());
    impl.bandpass = bandpass;
    const auto chunks = hologramProcessingChunks(static_cast<int>(copy.size()), impl.gpuBuffers, impl.holoSteps);
    return impl.runChunks(
        chunks, [&](std::size_t i) { return copy[i].constData(); }, true, copy.size(), idle);
}

} // namespace zv::algochain
