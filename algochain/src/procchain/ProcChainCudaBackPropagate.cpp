#include "algochain/procchain/ProcChainCudaBackPropagate.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/fourier_transform/ProcFFT.h"
#include "algochain/proc/kritters/KritFillCuda.h"
#include "algochain/proc/ri_reconstruction/ProcAxialCompensation.h"
#include "algochain/proc/ri_reconstruction/ProcBackPropagate.h"
#include "algochain/proc/ri_reconstruction/ProcFourierFilter.h"
#include "algochain/proc/ri_reconstruction/ProcComplexIOR.h"
#include "algochain/proc/utils/Extremes.h"
#include "algochain/proc/utils/ProcCopy.h"

#include <cuda/ScopedSerialExecution.h>
#include <fmt/format.h>
#include <logging/Logger.h>
#include <parallel/ThreadPoolFutures.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <cmath>
#include <memory>
#include <numbers>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zv::algochain {

namespace {

/// The volume's mean index contrast that the fields tell, for the zero frequency the sum leaves
/// out: each field's sample at frequency K is weighed by |K x p| (p its illumination), nothing at
/// K = 0, so the summed potential's mean is 0 whatever the sample, and the medium around the cells
/// would read below its index by the cells' mean contrast. A field's mean phase (its piston being
/// fitted to the medium) is the mean optical path through the grid's depth along its
/// illumination, with the sign of a delay: -k0 * depth * contrast / cos(theta). The fields' phases
/// are the imaginary parts of their samples; carriers in frequency steps of the field, lengths in
/// micrometres.
double meanContrast(const std::vector<const framedata::RytovField*>& fields,
                    const std::vector<std::array<double, 2>>& carriers, std::size_t samples, double dkField,
                    double mediumIndex, double wavelength, double gridDepth)
{
    const double k0 = 2.0 * std::numbers::pi / wavelength;
    const double km = k0 * mediumIndex;
    double sum = 0.0;
    int counted = 0;
    const auto count = static_cast<long long>(fields.size());
#pragma omp parallel for schedule(static) reduction(+ : sum, counted) if (count > 1)
    for (long long f = 0; f < count; ++f) {
        const float* parts = reinterpret_cast<const float*>(fields[static_cast<std::size_t>(f)]->data());
        double phase = 0.0;
#pragma omp simd reduction(+ : phase)
        for (std::size_t i = 0; i < samples; ++i)
            phase += static_cast<double>(parts[2 * i + 1]);
        const auto& carrier = carriers[static_cast<std::size_t>(f)];
        const double lateral = (carrier[0] * carrier[0] + carrier[1] * carrier[1]) * dkField * dkField;
        if (lateral >= km * km || !std::isfinite(phase))
            continue; // an evanescent illumination reaches no sample
        sum += phase / static_cast<double>(samples) * std::sqrt(1.0 - lateral / (km * km));
        ++counted;
    }
    return counted > 0 ? -sum / counted / (k0 * gridDepth) : 0.0;
}

/// A field buffer with the steps that prepare one field in it; used by one worker at a time.
struct FieldLane
{
    FieldLane(float2* field, int rows, int cols, double apodization, const std::array<double, 3>& filterGeometry,
              double filterApodization)
        : field(field),
          fft(std::vector<int>{rows, cols}, ProcFFT::Forward, std::vector<double>{apodization, apodization}),
          filter(rows, cols, filterGeometry, filterApodization)
    {
    }

    /// Uploads the m samples of a field into spectrum (a device buffer), transforms them and
    /// takes out the peak around the carrier, on the calling thread.
    void prepare(float2* spectrum, const float2* samples, std::size_t m, double bandpassRadius,
                 const std::array<double, 2>& carrier)
    {
        zv::gpu::ScopedSerialExecution serial;
        upload.apply(spectrum, samples, m, HostToDevice);
        fft.apply(spectrum, spectrum, 1.0f);
        filter.apply(spectrum, spectrum, bandpassRadius, carrier);
    }

    float2* field;
    ProcCopy<float2> upload;
    ProcFFT fft;
    ProcFourierFilter filter;
};

using Lanes = std::vector<std::unique_ptr<FieldLane>>;

/// What may be prepared ahead of the fields of a call: their device buffers are kept from call
/// to call.
constexpr std::size_t AHEAD_BYTES = std::size_t{256} << 20;

/// Field rows (back-propagation tasks) per piece of the sum begun ahead, and the pieces the
/// volume spectrum is cleared in before anything is added.
constexpr int SUM_TASKS = 8;
constexpr std::size_t CLEAR_PIECES = 32;

/// The piece `k` of CLEAR_PIECES of n elements: [first, end).
std::array<std::size_t, 2> clearPiece(std::size_t n, std::size_t k)
{
    return {n * k / CLEAR_PIECES, n * (k + 1) / CLEAR_PIECES};
}

} // namespace

/// The fields prepared ahead of a call, by position in its list: each kept with the elements and
/// the carrier it was prepared from. Each position has a pool of its own, filled by the first
/// worker that prepares a field there: the workers allocate side by side.
///
/// The sum is begun ahead too. The workers that prepare fields while the last holograms of the set
/// are still processed first clear the volume spectrum, a piece at a time, then add into it every
/// field of the unbroken run prepared from position 0, in their order, a piece of field rows at a
/// time (pieces reach voxels of their own, so workers add side by side), as if the call kept every
/// one of them. The call goes on from that sum when it keeps each field in it and they are the
/// fields it was given; otherwise it clears the spectrum and adds its fields from the first.
struct ProcChainCudaBackPropagate::Ahead
{
    struct Prepared
    {
        DeviceMem memory;
        float2* spectrum = nullptr;
        const float2* source = nullptr;
        std::array<double, 2> carrier{0.0, 0.0};
        bool ready = false;
    };

    /// A piece of field rows of the sum: the fields added to it so far (the first `added`
    /// positions), and whether a worker is adding to it now.
    struct Piece
    {
        std::size_t added = 0;
        bool busy = false;
    };

    std::shared_ptr<Lanes> lanes;
    std::vector<std::unique_ptr<Prepared>> positions;

    // The sum begun ahead, from the chain's configuration.
    float2* spectrum = nullptr;
    int fieldRows = 0;
    std::shared_ptr<ProcBackPropagate> backPropagate;
    ProcBackPropagateParams params{};
    std::vector<KritFillCuda<float2>> clears;
    // Its state, under the mutex while workers prepare fields.
    std::mutex mutex;
    std::vector<char> inSum;   // by position: prepared, and so to be added
    std::size_t run = 0;       // positions before it all prepared
    std::vector<Piece> pieces; // by piece of SUM_TASKS field rows
    std::size_t clearsHandedOut = 0;
    std::size_t clearsDone = 0;
    std::size_t nextPiece = 0; // where a worker starts to look for a piece
    bool broken = false;       // a step failed: the call starts again

    /// Adds the field just prepared at `position` to those the sum is to hold, then works on the
    /// sum while there is work: clearing first, then adding to the pieces behind the unbroken run.
    /// A failure leaves the sum broken, and goes on.
    void advance(std::size_t position)
    {
        std::unique_lock lock(mutex);
        if (broken || position >= inSum.size())
            return;
        inSum[position] = 1;
        while (run < inSum.size() && inSum[run] != 0)
            ++run;
        try {
            while (!broken) {
                if (clearsHandedOut < CLEAR_PIECES) {
                    KritFillCuda<float2>& clear = clears[clearsHandedOut++];
                    lock.unlock();
                    clear.run();
                    lock.lock();
                    ++clearsDone;
                    continue;
                }
                if (clearsDone < CLEAR_PIECES)
                    return; // the others' clearing must end before anything is added
                std::size_t k = 0;
                while (k < pieces.size()) {
                    const Piece& piece = pieces[(nextPiece + k) % pieces.size()];
                    if (!piece.busy && piece.added < run)
                        break;
                    ++k;
                }
                if (k == pieces.size())
                    return;
                const std::size_t p = (nextPiece + k) % pieces.size();
                nextPiece = p + 1;
                Piece& piece = pieces[p];
                piece.busy = true;
                const std::size_t from = piece.added;
                const std::size_t to = run;
                std::vector<const float2*> spectra;
                std::vector<std::array<double, 2>> carriers;
                for (std::size_t q = from; q < to; ++q) {
                    spectra.push_back(positions[q]->spectrum);
                    carriers.push_back(positions[q]->carrier);
                }
                lock.unlock();
                const int first = static_cast<int>(p) * SUM_TASKS;
                backPropagate->applyFields(spectrum, spectra, params, carriers,
                                           {first, std::min(first + SUM_TASKS, fieldRows)});
                lock.lock();
                piece.added = to;
                piece.busy = false;
            }
        } catch (...) {
            if (!lock.owns_lock())
                lock.lock();
            broken = true;
            throw;
        }
    }

    /// Whether position was prepared for the sum already: it is not prepared again.
    bool taken(std::size_t position)
    {
        const std::lock_guard lock(mutex);
        return position < inSum.size() && inSum[position] != 0;
    }

    /// How many of the call's first fields (`kept` their positions, `fields` and `carriers`
    /// theirs) the sum holds: each must be kept by the call and prepared from its elements and
    /// carrier. Nothing when the sum cannot serve; the call clears the spectrum then. From the
    /// call, while no worker prepares fields: every piece holds the whole run by then, as the
    /// worker that ends a piece's work looks again for pieces behind the run.
    std::optional<std::size_t> resume(const std::vector<std::size_t>& kept,
                                      const std::vector<const framedata::RytovField*>& fields,
                                      const std::vector<std::array<double, 2>>& carriers) const
    {
        if (broken || clearsDone < CLEAR_PIECES)
            return std::nullopt;
        for (const Piece& piece : pieces)
            if (piece.added != run)
                return std::nullopt;
        // Every position of the run kept: the call's j-th field stands at position j.
        if (run > kept.size() || (run > 0 && kept[run - 1] != run - 1))
            return std::nullopt;
        for (std::size_t j = 0; j < run; ++j)
            if (preparedFor(j, fields[j]->data(), carriers[j]) == nullptr)
                return std::nullopt;
        return run;
    }

    /// The spectrum prepared for a field at position, or null.
    const float2* preparedFor(std::size_t position, const float2* source, const std::array<double, 2>& carrier) const
    {
        if (position >= positions.size())
            return nullptr;
        const Prepared& p = *positions[position];
        return p.ready && p.source == source && p.carrier == carrier ? p.spectrum : nullptr;
    }

    void forget()
    {
        for (const auto& p : positions)
            p->ready = false;
        const std::lock_guard lock(mutex);
        inSum.assign(positions.size(), 0);
        run = 0;
        for (Piece& piece : pieces)
            piece = Piece{};
        clearsHandedOut = 0;
        clearsDone = 0;
        nextPiece = 0;
        broken = false;
    }
};

ProcChainCudaBackPropagate::ProcChainCudaBackPropagate(const ReconstructionSettings& settings,
                                                       const ReconstructionData& data)
    : m_targetDims(settings.targetDims().asArray()), m_rytovHeight(settings.rytovDimensions().y().value()),
      m_rytovWidth(settings.rytovDimensions().x().value()),
      m_holoToRytovRatio(static_cast<double>(data.hologramDimensions().x().value())
                         / static_cast<double>(settings.rytovDimensions().x().value())),
      m_apodization(settings.apodization().value()), m_fourierFilter{data.fourierFilter().x().value(),
                                                                     data.fourierFilter().y().value(),
                                                                     data.fourierFilter().radius().value()},
      m_fourierFilterApod(data.fourierFilterApod().value()), m_bandpassRadius(data.bandpass().radius().value()),
      m_mediumIndex(data.mountingMediumRI().value()), m_mediumName(data.mountingMediumName().value()),
      m_wavelength(data.wavelength().value().count()), m_magnification(data.magnification().value()),
      m_cameraPixelHeight(data.cameraPixelSize().height().value().count()),
      m_voxelDepth(settings.voxelDepth().value().count()),
      m_minUnwrappedHolograms(settings.minUnwrappedHologramsInSet().value()),
      m_outliers{settings.outlierMADMultiplicator().value(),
                 settings.fqMinimumDeviation().value(),
                 settings.resMinimumDeviation().value(),
                 settings.discMinimumDeviation().value(),
                 10.0,
                 5,
                 m_mediumIndex,
                 m_wavelength,
                 m_rytovHeight},
      m_spares(m_targetDims)
{
    if (m_rytovHeight != m_rytovWidth)
        logAndThrow<LogicError>(ZV_HERE, "Non-square Rytov fields are not supported.");
    if (m_targetDims[1] != m_targetDims[2])
        logAndThrow<LogicError>(ZV_HERE, "Volumes with different x and y dimensions not supported.");
    init(configure());
}

ProcChainCudaBackPropagate::~ProcChainCudaBackPropagate() = default;

void ProcChainCudaBackPropagate::recycle(Volumes& previous)
{
    auto& [real, imaginary] = previous;
    m_spares.keep(real, imaginary);
}

void ProcChainCudaBackPropagate::expectFields(std::size_t count)
{
    Ahead& ahead = *m_ahead;
    const std::size_t bytes = sizeof(float2) * static_cast<std::size_t>(m_rytovHeight) * m_rytovWidth;
    for (std::size_t p = ahead.positions.size(); p < std::min(count, AHEAD_BYTES / bytes); ++p)
        ahead.positions.push_back(std::make_unique<Ahead::Prepared>());
    ahead.forget();
}

void ProcChainCudaBackPropagate::prepareAhead(std::size_t position, std::size_t worker,
                                              const framedata::RytovField& field)
{
    Ahead& ahead = *m_ahead;
    if (position >= ahead.positions.size() || worker >= ahead.lanes->size())
        return;
    if (field.dims() != std::array<int, 2>{m_rytovHeight, m_rytovWidth} || field.data() == nullptr)
        return;
    const std::size_t m = static_cast<std::size_t>(m_rytovHeight) * static_cast<std::size_t>(m_rytovWidth);
    // A field in the sum may be being added: its spectrum stays as it is.
    if (ahead.taken(position))
        return;
    Ahead::Prepared& prepared = *ahead.positions[position];
    prepared.ready = false;
    const auto& a = field.annotations();
    const std::array<double, 2> carrier{a.carrierWaveX().value(), a.carrierWaveY().value()};
    cudaGuard();
    if (prepared.spectrum == nullptr) {
        zv::gpu::ScopedSerialExecution serial;
        prepared.spectrum = prepared.memory.managedDeviceArray<float2>(m);
    }
    (*ahead.lanes)[worker]->prepare(prepared.spectrum, field.data(), m, m_bandpassRadius, carrier);
    prepared.source = field.data();
    prepared.carrier = carrier;
    prepared.ready = true;
    ahead.advance(position);
}

std::vector<bool> ProcChainCudaBackPropagate::filterOutliers(const Fields& fields, double rytovPixelSize) const
{
    return selectRytovFields(fields, rytovPixelSize, m_outliers);
}

ProcChainCudaBackPropagate::Body ProcChainCudaBackPropagate::cudaConfigure()
{
    deviceMem().clear();
    const std::array<int, 3> dims = m_targetDims;
    const std::size_t n =
        static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]);
    const std::size_t m = static_cast<std::size_t>(m_rytovHeight) * static_cast<std::size_t>(m_rytovWidth);
    float2* spectrum = deviceMem().managedDeviceArray<float2>(n);
#if !ZV_GPU_BACKEND_HOST
    float* realIndex = deviceMem().managedDeviceArray<float>(n);
    float* imagIndex = deviceMem().managedDeviceArray<float>(n);
    auto download = std::make_shared<ProcCopy<float>>();
#endif
    // One field buffer and its steps per worker: the fields of a batch are uploaded, transformed
    // and filtered side by side, then added into the volume spectrum one after the other, in
    // their order.
    auto lanes = std::make_shared<Lanes>();
    const unsigned laneCount = zv::ThreadPoolFutures::defaultThreadCount();
    for (unsigned l = 0; l < laneCount; ++l)
        lanes->push_back(std::make_unique<FieldLane>(deviceMem().managedDeviceArray<float2>(m), m_rytovHeight,
                                                     m_rytovWidth, m_apodization, m_fourierFilter,
                                                     m_fourierFilterApod));

    auto clearSpectrum = std::make_shared<KritFillCuda<float2>>(spectrum, float2{0.0f, 0.0f}, static_cast<int>(n));
    auto backPropagate = std::make_shared<ProcBackPropagate>(std::array<int, 2>{m_rytovHeight, m_rytovWidth}, dims);
    auto volumeFft = std::make_shared<ProcFFT>(std::vector<int>{dims[0], dims[1], dims[2]}, ProcFFT::Backward,
                                               std::vector<double>{0.0, 0.0, 0.0});
    // Away from the focal plane the two-plane gridding leaves the potential too weak: its planes
    // are compensated, and the volume centred on the focal plane (the halves along z exchanged),
    // in the pass that converts it into both index volumes.
    auto indices = std::make_shared<ProcComplexIOR>(dims, ProcAxialCompensation::factors(dims[0]), dims[0] / 2);
    const double pixelSize = m_holoToRytovRatio * m_cameraPixelHeight / m_magnification;
    const ProcBackPropagateParams params{m_mediumIndex, m_bandpassRadius, m_wavelength, pixelSize, m_voxelDepth};
    auto ahead = std::make_shared<Ahead>();
    ahead->lanes = lanes;
    ahead->spectrum = spectrum;
    ahead->fieldRows = m_rytovHeight;
    ahead->backPropagate = backPropagate;
    ahead->params = params;
    for (std::size_t k = 0; k < CLEAR_PIECES; ++k) {
        const auto [first, end] = clearPiece(n, k);
        ahead->clears.emplace_back(spectrum + first, float2{0.0f, 0.0f}, static_cast<int>(end - first));
    }
    ahead->pieces.resize(static_cast<std::size_t>((m_rytovHeight + SUM_TASKS - 1) / SUM_TASKS));
    m_ahead = ahead;

    return [=, this](Fields fields) {
        if (fields.empty())
            logAndThrow<InvalidArgument>(ZV_HERE, "List of holograms is empty");
        // Every field must hold the configured grid before anything reaches the device: the copy
        // takes exactly m samples from each.
        const std::array<int, 2> expected{m_rytovHeight, m_rytovWidth};
        for (const auto& f : fields) {
            if (f.dims() != expected || f.data() == nullptr)
                logAndThrow<LogicError>(ZV_HERE, fmt::format("The Rytov field of {}x{} elements does not fit the "
                                                             "back-propagation chain of {}x{}.",
                                                             f.dims()[0], f.dims()[1], expected[0], expected[1]));
        }
        // What was prepared ahead serves this call only.
        const std::unique_ptr<Ahead, void (*)(Ahead*)> forget(ahead.get(), [](Ahead* a) { a->forget(); });
        const std::vector<bool> selection = filterOutliers(fields, pixelSize);

        int kept = 0;
        std::vector<double> radii;
        std::vector<const framedata::RytovField*> selected;
        std::vector<std::array<double, 2>> carriers;
        std::vector<std::size_t> positions;
        std::size_t i = 0;
        for (const auto& f : fields) {
            if (!selection[i++])
                continue;
            positions.push_back(i - 1);
            const auto& a = f.annotations();
            const std::array<double, 2> carrier{a.carrierWaveX().value(), a.carrierWaveY().value()};
            ++kept;
            radii.push_back(std::sqrt(carrier[0] * carrier[0] + carrier[1] * carrier[1]));
            selected.push_back(&f);
            carriers.push_back(carrier);
        }
        // Each field is added in as soon as it and every field before it are ready, in their
        // order, so that each voxel receives them in that order whatever their timing; a lane
        // takes its next field once the one before is added in. The fields prepared ahead need no
        // lane.
        const std::size_t total = selected.size();
        const std::size_t laneCount = lanes->size();
        std::vector<const float2*> spectra(total, nullptr);
        std::vector<std::future<void>> pending(total);
        zv::ThreadPoolFutures pool(static_cast<unsigned>(std::min(laneCount, total)));
        const auto start = [&](std::size_t j) {
            spectra[j] = ahead->preparedFor(positions[j], selected[j]->data(), carriers[j]);
            if (spectra[j] != nullptr)
                return;
            FieldLane& lane = *(*lanes)[j % laneCount];
            spectra[j] = lane.field;
            pending[j] = pool.submit([&, j, lanePtr = &lane] {
                cudaGuard();
                lanePtr->prepare(lanePtr->field, selected[j]->data(), m, m_bandpassRadius, carriers[j]);
            });
        };
        // The fields the sum begun ahead holds are not added again; without a sum to go on from,
        // the spectrum is cleared and every field added.
        const std::optional<std::size_t> resumed = ahead->resume(positions, selected, carriers);
        if (!resumed)
            clearSpectrum->run();
        const std::size_t held = resumed.value_or(0);
        std::size_t started = held;
        for (; started < std::min(held + laneCount, total); ++started)
            start(started);
        const auto ready = [&](std::size_t j) {
            return !pending[j].valid() || pending[j].wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        try {
            for (std::size_t next = held; next < total;) {
                // The first field's failure is the one reported.
                if (pending[next].valid())
                    pending[next].get();
                std::size_t end = next + 1;
                while (end < started && end - next < ProcBackPropagate::MAX_BATCH && ready(end)) {
                    if (pending[end].valid())
                        pending[end].get();
                    ++end;
                }
                const auto from = static_cast<std::ptrdiff_t>(next);
                const auto to = static_cast<std::ptrdiff_t>(end);
                backPropagate->applyFields(
                    spectrum, std::vector<const float2*>(spectra.begin() + from, spectra.begin() + to), params,
                    std::vector<std::array<double, 2>>(carriers.begin() + from, carriers.begin() + to));
                for (; started < std::min(total, end + laneCount); ++started)
                    start(started);
                next = end;
            }
        } catch (...) {
            // Every worker is done with its field before the failure leaves.
            for (auto& f : pending)
                if (f.valid())
                    f.wait();
            throw;
        }
        logger::getLogger("Algochain")
            ->debug("{}:{} Number of selected holograms is {} and discarded is {}", logger::sourceName(__FILE__),
                    __LINE__, kept, static_cast<int>(fields.size()) - kept);
        logger::getLogger("Algochain")
            ->debug("{}:{} {} of them were added ahead", logger::sourceName(__FILE__), __LINE__, held);
        const double contrast = meanContrast(selected, carriers, m, 2.0 * std::numbers::pi / (m_rytovWidth * pixelSize),
                                             m_mediumIndex, m_wavelength, dims[0] * m_voxelDepth);
        // The potential that gives the medium that contrast above its index, added in the conversion.
        const double ratio = 1.0 + contrast / m_mediumIndex;
        indices->setPotentialOffset(static_cast<float>(ratio * ratio - 1.0));
        logger::getLogger("Algochain")
            ->debug("{}:{} The fields' mean phases give the volume a mean index contrast of {:.6f}",
                    logger::sourceName(__FILE__), __LINE__, contrast);
        const double scale = static_cast<double>(kept) * m_rytovWidth * m_rytovHeight * dims[0];
#if ZV_GPU_BACKEND_HOST
        // The transform's normalisation is done by the conversion's pass, as the transform
        // would divide.
        volumeFft->apply(spectrum, spectrum, 1.0f);
#else
        volumeFft->apply(spectrum, spectrum, static_cast<float>(scale));
#endif
        std::unique_ptr<float[]> realHost = m_spares.take(false, n);
        std::unique_ptr<float[]> imagHost = m_spares.take(true, n);
#if ZV_GPU_BACKEND_HOST
        // Device memory is host memory here: the conversion normalises the potential, writes the
        // volumes themselves and weighs their extremes as it goes, instead of three more passes
        // and two 100 MB copies.
        const auto [minimum, maximum] = indices->applyWithExtremes(realHost.get(), spectrum, m_mediumIndex,
                                                                   imagHost.get(), static_cast<float>(scale));
#else
        indices->apply(realIndex, spectrum, m_mediumIndex, imagIndex);
        download->apply(realHost.get(), realIndex, n, DeviceToHost);
        download->apply(imagHost.get(), imagIndex, n, DeviceToHost);
        const auto [minimum, maximum] = extremes(realHost.get(), n);
#endif

        const annotations::RIVol::VoxelSize voxel(Distance(m_rytovWidth * pixelSize / dims[2]),
                                                  Distance(m_rytovHeight * pixelSize / dims[1]),
                                                  Distance(m_voxelDepth));
        double radiusSum = 0.0;
        for (double r : radii)
            radiusSum += r;
        // No field kept: 0 / 0, NaN like the voxels.
        const double meanRadius = radiusSum / static_cast<double>(radii.size());
        const annotations::Annotations& base = fields.front().annotations();
        const bool failed = kept == 0;
        const bool warning = kept < m_minUnwrappedHolograms;
        const annotations::RIVol realRecord(voxel, dims[0], m_mediumName, m_mediumIndex, minimum, maximum, failed,
                                            warning, kept, meanRadius, base);
        const annotations::RIVol imagRecord(voxel, dims[0], m_mediumName, 1.0, minimum, maximum, failed, warning, kept,
                                            meanRadius, base);
        framedata::ImagRIVol imaginary(dims, std::move(imagHost), imagRecord);
        framedata::RIVol real(dims, std::move(realHost), realRecord);
        return Volumes(std::move(real), std::move(imaginary));
    };
}

} // namespace zv::algochain
