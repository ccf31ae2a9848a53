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
#include <logging/Logger.h>
#include <memory/UnmanagedArray.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <numbers>
#include <string>

namespace zv::algochain {

namespace {

constexpr std::array<zv::Aberration, 3> ABERRATIONS{zv::Aberration::Piston, zv::Aberration::TiltY,
                                                    zv::Aberration::TiltX};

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

} // namespace

struct ProcChainRytovMulti::Impl
{
    Impl(std::uint8_t gpuBuffers, std::uint8_t holoSteps, int holoDimX, int holoDimY, int rytovDimX, int rytovDimY,
         float apodization)
        : holoDimX(holoDimX), holoDimY(holoDimY), rytovDimX(rytovDimX), rytovDimY(rytovDimY),
          holoPixels(pixels(holoDimX, holoDimY)), rytovPixels(pixels(rytovDimX, rytovDimY)), gpuBuffers(gpuBuffers),
          holoSteps(holoSteps), fft(std::vector<int>{holoDimX, holoDimY}, ProcFFT::Forward, {0.0, 0.0}),
          detect(holoDimX, holoDimY, 64), quality(holoDimX, holoDimY, 32, 5, 95),
          demodulate(holoDimX, holoDimY, rytovDimX, rytovDimY, apodization, mem), polar(rytovDimX, rytovDimY, false),
          residues(rytovDimX, rytovDimY, rytovDimX * 16 / holoDimX), unwrap(rytovDimX, rytovDimY),
          fitField(rytovDimX, rytovDimY, rytovDimX * 32 / holoDimX, rytovDimY * 32 / holoDimY, 1, 1,
                   rytovDimX * 16 / holoDimX, rytovDimY * 16 / holoDimY, ABERRATIONS),
          basis(std::make_unique<ZernikeBasis>(
              std::array<std::size_t, 2>{static_cast<std::size_t>(rytovDimX), static_cast<std::size_t>(rytovDimY)},
              ABERRATIONS)),
          fitGaussian(rytovDimX, rytovDimY, rytovDimX * 32 / holoDimX, rytovDimY * 32 / holoDimY,
                      rytovDimX * 32 / holoDimX, rytovDimY * 32 / holoDimY),
          carrierWaves(gpuBuffers, std::array<int, 2>{0, 0}), fringeQualities(gpuBuffers, 0.0),
          slotResidues(gpuBuffers, 0), discontinuities(gpuBuffers, 0),
          coefficients(gpuBuffers, std::array<float, 3>{0.0f, 0.0f, 0.0f}),
          stackAnnotations(zv::BandPass1024(0, 0, 0, "BandPass"), zv::annotations::Annotations())
    {
        byteHolograms = mem.managedDeviceArray<unsigned char>(gpuBuffers * holoPixels);
        complexHolograms = mem.managedDeviceArray<float2>(gpuBuffers * holoPixels);
        planes = mem.managedDeviceArray<float>(gpuBuffers * rytovPixels * 3);
    }

    /// Refuses holograms that do not hold holoPixels bytes, before anything is copied.
    void checkHologram(const std::string& what, std::size_t count, const void* data) const;
    /// Uploads the holograms of one chunk into the slots and widens them to complex samples.
    template <class Source>
    void load(const std::vector<std::size_t>& chunk, const Source& hologram);
    /// Processes the loaded slots and appends their fields; returns the robust-unwrap count.
    std::size_t process(Fields& fields);
    Fields runChunks(const std::vector<std::vector<std::size_t>>& chunks, const auto& hologram, bool logIndices,
                     std::size_t planeCount);

    int holoDimX;
    int holoDimY;
    int rytovDimX;
    int rytovDimY;
    std::size_t holoPixels;
    std::size_t rytovPixels;
    std::uint8_t gpuBuffers;
    std::uint8_t holoSteps;
    std::uint8_t count = 0;
    unsigned char* byteHolograms = nullptr;
    float2* complexHolograms = nullptr;
    float* planes = nullptr;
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
    std::unique_ptr<ZernikeBasis> basis;
    ProcFit2DGaussian fitGaussian;
    std::vector<std::array<int, 2>> carrierWaves;
    std::vector<double> fringeQualities;
    std::vector<int> slotResidues;
    std::vector<int> discontinuities;
    std::vector<std::array<float, 3>> coefficients;
    zv::annotations::HoloStack stackAnnotations;
    std::array<double, 3> bandpass{0.0, 0.0, 0.0};
};

void ProcChainRytovMulti::Impl::checkHologram(const std::string& what, std::size_t count, const void* data) const
{
    if (count != holoPixels || data == nullptr)
        logAndThrow<LogicError>(ZV_HERE, what + " holds " + std::to_string(data == nullptr ? 0 : count)
                                             + " pixels per hologram; the chain needs " + std::to_string(holoDimX)
                                             + " x " + std::to_string(holoDimY));
}

template <class Source>
void ProcChainRytovMulti::Impl::load(const std::vector<std::size_t>& chunk, const Source& hologram)
{
    count = static_cast<std::uint8_t>(chunk.size());
    for (std::size_t k = 0; k < chunk.size(); ++k)
        upload.apply(byteHolograms + k * holoPixels, hologram(chunk[k]), holoPixels, HostToDevice);
    convert.apply(complexHolograms, byteHolograms, count * holoPixels, zv::memory_tag::device);
}

std::size_t ProcChainRytovMulti::Impl::process(Fields& fields)
{
    const auto logger = logger::getLogger("Algochain");
    const std::string_view source = logger::sourceName(__FILE__);
    std::vector<float*> phases;
    for (std::size_t k = 0; k < count; ++k) {
        float2* slot = complexHolograms + k * holoPixels;
        float* amplitude = planes + 3 * k * rytovPixels;
        fft.apply(slot, slot, 1.0f);
        detect.apply(carrierWaves[k].data(), slot);
        logger->trace("{}:{} carrier wave values {} {}", source, __LINE__, carrierWaves[k][0], carrierWaves[k][1]);
        quality.apply(&fringeQualities[k], slot, carrierWaves[k]);
        demodulate.apply(slot, slot, bandpass, carrierWaves[k]);
        polar.apply(amplitude, slot);
        std::tuple<std::vector<int>, std::vector<int>> found;
        residues.apply(&found, amplitude + rytovPixels, zv::memory_tag::device);
        slotResidues[k] = static_cast<int>(std::get<0>(found).size() + std::get<1>(found).size());
        logger->trace("{}:{} residues({}): {}", source, __LINE__, k, slotResidues[k]);
        phases.push_back(amplitude + rytovPixels);
    }
    unwrap.apply(&phases, &phases);
    const std::size_t robust = phases.size();

    using View = zv::memory::UnmanagedArray<float, 2, 1>;
    using ComplexView = zv::memory::UnmanagedArray<float2, 2, 1>;
    const View::Shape shape{static_cast<std::size_t>(rytovDimX), static_cast<std::size_t>(rytovDimY)};
    for (std::size_t k = 0; k < count; ++k) {
        try {
            float* amplitudePlane = planes + 3 * k * rytovPixels;
            View phase(shape, amplitudePlane + rytovPixels);
            View amplitude(shape, amplitudePlane);
            ComplexView field(shape, complexHolograms + k * rytovPixels);
            discontinuities[k] = static_cast<int>(discontinuityLength(phase, 6.2831855f));
            fitField.apply(coefficients[k].data(), phase.data());
            logger->trace("{}:{} Aberrations coefficients: piston = {} tilt Y = {} tilt X = {}", source, __LINE__,
                          coefficients[k][0], coefficients[k][1], coefficients[k][2]);
            basis->subtract(phase, coefficients[k].data(), phase);
            std::array<double, 6> gaussian{};
            fitGaussian.apply(&gaussian, amplitude.data());
            makeRealRytovField(amplitude, gaussian, amplitude);
            makeComplexArray(amplitude, phase, field);
        } catch (const std::exception& e) {
            logAndThrow<ProcessingFatalError>(logger::located(ZV_HERE, e.what()), e.what(), spdlog::level::err);
        }
    }

    const double pi = std::numbers::pi;
    for (std::size_t k = 0; k < count; ++k) {
        auto host = std::make_unique_for_overwrite<float2[]>(rytovPixels);
        download.apply(host.get(), complexHolograms + k * rytovPixels, rytovPixels, DeviceToHost);
        const int coordI = static_cast<int>(bandpass[0]);
        const int coordJ = static_cast<int>(bandpass[1]);
        const int halfX = holoDimX / 2;
        const double ci = coordI > halfX ? coordI - holoDimX : coordI;
        double carrierWaveX = ci - carrierWaves[k][0] - static_cast<double>(coefficients[k][1]) * 0.5 / pi;
        if (carrierWaveX > halfX)
            carrierWaveX -= holoDimX;
        const int halfY = holoDimY / 2;
        const double cj = coordJ > halfY ? coordJ - holoDimY : coordJ;
        const double carrierWaveY = cj - carrierWaves[k][1] - static_cast<double>(coefficients[k][2]) * 0.5 / pi;
        const zv::annotations::RytovField annotation(bandpass[0], bandpass[1], bandpass[2], carrierWaveX, carrierWaveY,
                                                     slotResidues[k], fringeQualities[k], discontinuities[k],
                                                     stackAnnotations);
        bool finite = true;
        for (std::size_t i = 0; i < rytovPixels && finite; ++i)
            finite = std::isfinite(host[i].x) && std::isfinite(host[i].y);
        if (!finite)
            logger->warn("{}:{} {}", source, __LINE__, "Non-finite Rytov field");
        fields.emplace_back(std::array<int, 2>{rytovDimY, rytovDimX}, std::move(host), annotation);
    }
    return robust;
}

ProcChainRytovMulti::Fields ProcChainRytovMulti::Impl::runChunks(const std::vector<std::vector<std::size_t>>& chunks,
                                                                 const auto& hologram, bool logIndices,
                                                                 std::size_t planeCount)
{
    const auto logger = logger::getLogger("Algochain");
    Fields fields;
    std::size_t robust = 0;
    std::size_t total = 0;
    for (const auto& chunk : chunks) {
        if (logIndices) {
            logger->trace("{}:{} {} holograms to copy", logger::sourceName(__FILE__), __LINE__, planeCount);
            std::string text = std::to_string(chunk.size()) + " indices: [";
            for (std::size_t index : chunk)
                text += std::to_string(index) + ", ";
            text += "]";
            logger->trace("{}:{} {}", logger::sourceName(__FILE__), __LINE__, text);
        }
        load(chunk, hologram);
        Fields chunkFields;
        robust += process(chunkFields);
        total += chunk.size();
        fields.splice(fields.end(), chunkFields);
    }
    logger->trace("{}:{} Robust Unwraps / Total: {} / {}", logger::sourceName(__FILE__), __LINE__, robust, total);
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

ProcChainRytovMulti::Fields ProcChainRytovMulti::run(
    const zv::framedata::FrameData3D<unsigned char, zv::FrameDataType::HologramStack, zv::annotations::HoloStack>&
        stack)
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
        chunks, [&](std::size_t i) { return pixelsOfStack + i * holoPixels; }, false, 0);
}

ProcChainRytovMulti::Fields ProcChainRytovMulti::run(const std::vector<zv::PlaneData<unsigned char>>& holograms,
                                                     const std::array<double, 3>& bandpass)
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
        chunks, [&](std::size_t i) { return copy[i].constData(); }, true, copy.size());
}

} // namespace zv::algochain
