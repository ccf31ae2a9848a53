#include "algochain/procchain/ProcChainCudaBackPropagate.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/fourier_transform/ProcFFT.h"
#include "algochain/proc/kritters/KritFillCuda.h"
#include "algochain/proc/ri_reconstruction/ProcAxialCompensation.h"
#include "algochain/proc/ri_reconstruction/ProcBackPropagate.h"
#include "algochain/proc/ri_reconstruction/ProcFourierFilter.h"
#include "algochain/proc/ri_reconstruction/ProcIOR.h"
#include "algochain/proc/ri_reconstruction/ProcImaginaryIOR.h"
#include "algochain/proc/MemoryTag.h"
#include "algochain/proc/utils/ProcCopy.h"
#include "algochain/proc/utils/Roll.h"

#include <cuda/ScopedSerialExecution.h>
#include <fmt/format.h>
#include <logging/Logger.h>
#include <parallel/ThreadPoolFutures.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <exception>
#include <future>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace zv::algochain {

namespace {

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

    float2* field;
    ProcCopy<float2> upload;
    ProcFFT fft;
    ProcFourierFilter filter;
};

/// The values std::minmax_element finds (the first smallest, the last largest), from parts of
/// the volume taken side by side; a volume holding NaN, whose comparisons depend on where it
/// lies, is searched whole in one pass.
std::pair<float, float> extremes(const float* values, std::size_t count)
{
    constexpr std::size_t PART = std::size_t(1) << 20;
    const std::size_t parts = std::max<std::size_t>(1, (count + PART - 1) / PART);
    std::vector<std::pair<float, float>> found(parts);
    int nan = 0;
#pragma omp parallel for schedule(static) reduction(| : nan)
    for (std::ptrdiff_t p = 0; p < static_cast<std::ptrdiff_t>(parts); ++p) {
        const float* begin = values + static_cast<std::size_t>(p) * PART;
        const float* end = values + std::min(count, static_cast<std::size_t>(p + 1) * PART);
        if (begin == end)
            continue;
        const auto [lo, hi] = std::minmax_element(begin, end);
        found[static_cast<std::size_t>(p)] = {*lo, *hi};
        for (const float* v = begin; v != end; ++v)
            nan |= std::isnan(*v) ? 1 : 0;
    }
    if (nan != 0) {
        const auto [lo, hi] = std::minmax_element(values, values + count);
        return {*lo, *hi};
    }
    std::pair<float, float> result = found.front();
    for (std::size_t p = 1; p < parts; ++p) {
        if (found[p].first < result.first)
            result.first = found[p].first;
        if (!(found[p].second < result.second))
            result.second = found[p].second;
    }
    return result;
}

} // namespace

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
                 m_rytovHeight}
{
    if (m_rytovHeight != m_rytovWidth)
        logAndThrow<LogicError>(ZV_HERE, "Non-square Rytov fields are not supported.");
    if (m_targetDims[1] != m_targetDims[2])
        logAndThrow<LogicError>(ZV_HERE, "Volumes with different x and y dimensions not supported.");
    init(configure());
}

ProcChainCudaBackPropagate::~ProcChainCudaBackPropagate() = default;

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
    float* realIndex = deviceMem().managedDeviceArray<float>(n);
    float* imagIndex = deviceMem().managedDeviceArray<float>(n);
    // One field buffer and its steps per worker: the fields of a batch are uploaded, transformed
    // and filtered side by side, then added into the volume spectrum one after the other, in
    // their order.
    auto lanes = std::make_shared<std::vector<std::unique_ptr<FieldLane>>>();
    const unsigned laneCount = zv::ThreadPoolFutures::defaultThreadCount();
    for (unsigned l = 0; l < laneCount; ++l)
        lanes->push_back(std::make_unique<FieldLane>(deviceMem().managedDeviceArray<float2>(m), m_rytovHeight,
                                                     m_rytovWidth, m_apodization, m_fourierFilter,
                                                     m_fourierFilterApod));

    auto clearSpectrum = std::make_shared<KritFillCuda<float2>>(spectrum, float2{0.0f, 0.0f}, static_cast<int>(n));
    auto clearReal = std::make_shared<KritFillCuda<float>>(realIndex, 0.0f, static_cast<int>(n));
    auto backPropagate = std::make_shared<ProcBackPropagate>(std::array<int, 2>{m_rytovHeight, m_rytovWidth}, dims);
    auto volumeFft = std::make_shared<ProcFFT>(std::vector<int>{dims[0], dims[1], dims[2]}, ProcFFT::Backward,
                                               std::vector<double>{0.0, 0.0, 0.0});
    auto compensation = std::make_shared<ProcAxialCompensation>(dims);
    auto ior = std::make_shared<ProcIOR>(dims);
    auto imaginaryIor = std::make_shared<ProcImaginaryIOR>(dims);
    auto download = std::make_shared<ProcCopy<float>>();
    // Exchanging halves is the shift by half the depth only for an even depth: with an odd one the
    // second half starts inside a slice (and a depth of 1 leaves nothing to exchange), so those
    // volumes are rolled whole slices by depth / 2 on the host instead.
    const bool evenDepth = dims[0] % 2 == 0;
    auto roll = std::make_shared<zv::proc::Roll<float, 2>>();
    const std::array<std::size_t, 2> slices{static_cast<std::size_t>(dims[0]),
                                            static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2])};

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
        clearSpectrum->run();
        clearReal->run();
        const double pixelSize = m_holoToRytovRatio * m_cameraPixelHeight / m_magnification;
        const ProcBackPropagateParams params{m_mediumIndex, m_bandpassRadius, m_wavelength, pixelSize, m_voxelDepth};
        const std::vector<bool> selection = filterOutliers(fields, pixelSize);

        int kept = 0;
        std::vector<double> radii;
        std::vector<const framedata::RytovField*> selected;
        std::vector<std::array<double, 2>> carriers;
        std::size_t i = 0;
        for (const auto& f : fields) {
            if (!selection[i++])
                continue;
            const auto& a = f.annotations();
            const std::array<double, 2> carrier{a.carrierWaveX().value(), a.carrierWaveY().value()};
            ++kept;
            radii.push_back(std::sqrt(carrier[0] * carrier[0] + carrier[1] * carrier[1]));
            selected.push_back(&f);
            carriers.push_back(carrier);
        }
        zv::ThreadPoolFutures pool(static_cast<unsigned>(std::min(lanes->size(), selected.size())));
        for (std::size_t first = 0; first < selected.size(); first += lanes->size()) {
            const std::size_t count = std::min(lanes->size(), selected.size() - first);
            std::vector<std::future<void>> prepared;
            for (std::size_t l = 0; l < count; ++l)
                prepared.push_back(pool.submit([&, l] {
                    cudaGuard();
                    zv::gpu::ScopedSerialExecution serial;
                    FieldLane& lane = *(*lanes)[l];
                    lane.upload.apply(lane.field, selected[first + l]->data(), m, HostToDevice);
                    lane.fft.apply(lane.field, lane.field, 1.0f);
                    lane.filter.apply(lane.field, lane.field, m_bandpassRadius, carriers[first + l]);
                }));
            // Every worker is done with the batch before a failure leaves, and the first field's
            // failure is the one reported.
            std::exception_ptr failure;
            for (auto& p : prepared) {
                try {
                    p.get();
                } catch (...) {
                    if (!failure)
                        failure = std::current_exception();
                }
            }
            if (failure)
                std::rethrow_exception(failure);
            // One launch adds the batch's fields, each voxel receiving them in their order.
            std::vector<const float2*> batch;
            for (std::size_t l = 0; l < count; ++l)
                batch.push_back((*lanes)[l]->field);
            backPropagate->applyFields(
                spectrum, batch, params,
                std::vector<std::array<double, 2>>(carriers.begin() + static_cast<std::ptrdiff_t>(first),
                                                   carriers.begin() + static_cast<std::ptrdiff_t>(first + count)));
        }
        logger::getLogger("Algochain")
            ->debug("{}:{} Number of selected holograms is {} and discarded is {}", logger::sourceName(__FILE__),
                    __LINE__, kept, static_cast<int>(fields.size()) - kept);
        const double scale = static_cast<double>(kept) * m_rytovWidth * m_rytovHeight * dims[0];
        volumeFft->apply(spectrum, spectrum, static_cast<float>(scale));
        // Away from the focal plane the two-plane gridding left the potential too weak.
        compensation->apply(spectrum, spectrum);
        ior->apply(realIndex, spectrum, m_mediumIndex);
        imaginaryIor->apply(imagIndex, spectrum, m_mediumIndex);
        std::unique_ptr<float[]> realHost(new float[n]);
        std::unique_ptr<float[]> imagHost(new float[n]);
        if (evenDepth) {
            // Each half comes down into the other half's place: the shift by half the depth
            // without a pass of its own.
            const std::size_t half = n / 2;
            download->apply(realHost.get(), realIndex + half, half, DeviceToHost);
            download->apply(realHost.get() + half, realIndex, half, DeviceToHost);
            download->apply(imagHost.get(), imagIndex + half, half, DeviceToHost);
            download->apply(imagHost.get() + half, imagIndex, half, DeviceToHost);
        } else {
            std::unique_ptr<float[]> unrolled(new float[n]);
            const std::array<int, 2> shift{dims[0] / 2, 0};
            download->apply(unrolled.get(), realIndex, n, DeviceToHost);
            roll->apply(realHost.get(), unrolled.get(), slices, shift, memory_tag::host);
            download->apply(unrolled.get(), imagIndex, n, DeviceToHost);
            roll->apply(imagHost.get(), unrolled.get(), slices, shift, memory_tag::host);
        }
        const auto [minimum, maximum] = extremes(realHost.get(), n);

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
