/*
 * Finds, on the GPU, where the fringes of a byte hologram are strongest, and turns that position
 * and the carrier frequency into an OPD correction, along with a mean coherence. cudaConfigure
 * builds one Opd3Work holding the steps and buffers, and the body it returns runs measure on each
 * hologram. measure flattens the hologram by its local average, isolates the carrier in the
 * spectrum, transforms it back to an amplitude map and smooths that map before searching its
 * maximum. Stages overwrite each other's buffers, so their order matters and calls must not
 * overlap.
 */
#include "algochain/procchain/ProcChainCudaOPD3.h"

#include "algochain/proc/demodulation/ProcDetectCarrierWave.h"
#include "algochain/proc/filter/GaussianKernel.h"
#include "algochain/proc/filter/SphericalMask.h"
#include "algochain/proc/fourier_transform/ProcConvolve.h"
#include "algochain/proc/fourier_transform/ProcFFT.h"
#include "algochain/proc/math_basics/ElementwiseSteps.h"
#include "algochain/proc/utils/FFTShift.h"
#include "algochain/proc/utils/ProcConvert.h"
#include "algochain/proc/utils/ProcCopy.h"
#include "algochain/proc/utils/Roll.h"
#include "algochain/procchain/OpdFromVisibilityPeak.h"

#include <logging/Logger.h>

namespace zv::algochain {

struct ProcChainCudaOPD3::Params
{
    std::array<std::size_t, 2> lower;
    std::array<std::size_t, 2> upper;
    std::array<float, 2> pixelSize;
    float waveNumber;
    bool kernelsReady = false;
    bool saveMaps;
    float sigmaObj;
    float sigmaGabor;
    float sigmaTotalVis;

    // upper is exclusive: lower {0, 0} and upper {1024, 768} give {1024, 768}. The subtraction is
    // unsigned, so upper must not be below lower.
    std::array<std::size_t, 2> dims() const { return {upper[0] - lower[0], upper[1] - lower[1]}; }
};

namespace {

constexpr auto onDevice = zv::memory_tag::device;
constexpr auto deviceArrays = zv::memory::device;

/// The steps and device buffers of one chain, shared by its body.
struct Opd3Work
{
    Opd3Work(ProcChainCudaOPD3::Params& params, DeviceMem& pool);

    parameters::ResultProcChainCudaOPD3 measure(const unsigned char* hologram);
    PlaneData<float> map(const float* data) const;

    ProcChainCudaOPD3::Params& params;
    // Members initialise in declaration order, so dims, extents and n have to stay ahead of the
    // transforms and the carrier detection, which are constructed from them.
    std::array<std::size_t, 2> dims;
    std::array<int, 2> extents;
    std::size_t n;

    unsigned char* bytes;
    float* h;
    float* blurred;
    float* normalised;
    float* amplitude;
    float* totalVisibility;
    float2* c;
    float2* s;
    float2* f;
    float* kernelObj;
    float* kernelTotalVis;
    float2* gaborSpectrum;
    float* kernelGabor;

    ProcCopy<unsigned char> upload;
    ProcCopy<float> download;
    zv::proc::GaussianKernel<2> gaussian;
    ProcConvolve<2> convolve;
    ProcConvert<unsigned char, float> toFloat;
    zv::proc::Divide<float> divide;
    zv::proc::Multiply<float2> multiply;
    ProcConvert<float, float2> toComplex;
    ProcFFT forward;
    ProcFFT inverse;
    zv::proc::Roll<float2, 2> roll;
    zv::proc::FFTShift<float2> shift;
    zv::proc::SphericalMask<float2, int, 2> mask;
    ProcDetectCarrierWave detectCarrier;
    zv::proc::Abs<float, float2> abs;
    zv::proc::IndexOfMax<float> indexOfMax;
    zv::proc::Sum<float> sum;
};

Opd3Work::Opd3Work(ProcChainCudaOPD3::Params& params, DeviceMem& pool)
    : params(params), dims(params.dims()), extents{static_cast<int>(dims[0]), static_cast<int>(dims[1])},
      n(dims[0] * dims[1]), forward(dims, ProcFFT::Forward, {0.0, 0.0}), inverse(dims, ProcFFT::Backward, {0.0, 0.0}),
      detectCarrier(extents[0], extents[1], 64)
{
    bytes = pool.managedDeviceArray<unsigned char>(n);
    // One allocation holds the five real planes of n floats each; the pointers below are offsets
    // into it, not buffers of their own.
    h = pool.managedDeviceArray<float>(5 * n);
    blurred = h + n;
    normalised = h + 2 * n;
    amplitude = h + 3 * n;
    totalVisibility = h + 4 * n;
    c = pool.managedDeviceArray<float2>(4 * n);
    s = c + n;
    f = c + 2 * n;
    kernelObj = pool.managedDeviceArray<float>(n);
    kernelTotalVis = pool.managedDeviceArray<float>(n);
    gaborSpectrum = pool.managedDeviceArray<float2>(n);
    kernelGabor = pool.managedDeviceArray<float>(n);
}

PlaneData<float> Opd3Work::map(const float* data) const
{
    PlaneData<float> plane(extents[0], extents[1]);
    download.apply(plane.data(), data, n, DeviceToHost);
    return plane;
}

parameters::ResultProcChainCudaOPD3 Opd3Work::measure(const unsigned char* hologram)
{
    // hologram must provide n bytes, with the second dimension running fastest, as the peak
    // computation below assumes.
    upload.apply(bytes, hologram, n, HostToDevice);
    toFloat.apply(h, bytes, n, onDevice);

    // The kernels depend on the extents and sigmas but not on the hologram, so the first call
    // makes them and later calls reuse them.
    if (!params.kernelsReady) {
        gaussian.apply(kernelObj, &dims, {params.sigmaObj, params.sigmaObj}, true, onDevice);
        gaussian.apply(kernelGabor, &dims, {params.sigmaGabor, params.sigmaGabor}, true, onDevice);
        gaussian.apply(kernelTotalVis, &dims, {params.sigmaTotalVis, params.sigmaTotalVis}, true, onDevice);
        // The Gabor kernel is only ever used as its spectrum, centred on the zero frequency.
        toComplex.apply(gaborSpectrum, kernelGabor, n, onDevice);
        // Moves the kernel's centre from the middle of the plane to element 0 before the
        // transform. Left in the middle, it would put a linear phase on the spectrum, which
        // displaces the filtered field and with it the peak.
        shift.apply(gaborSpectrum, gaborSpectrum, dims, zv::proc::Backward, onDevice);
        forward.apply(gaborSpectrum, gaborSpectrum, 1.0f);
        params.kernelsReady = true;
    }

    // The hologram over its local average leaves fringes of the local visibility around 1.
    convolve.apply(blurred, h, kernelObj, extents, extents, onDevice);
    divide.apply(normalised, h, blurred, n, deviceArrays);
    toComplex.apply(c, normalised, n, onDevice);
    forward.apply(s, c, 1.0f);
    std::array<int, 2> carrier{0, 0};
    detectCarrier.apply(carrier.data(), s);

    // A real hologram has a symmetric spectrum; keeping only the surroundings of the carrier makes
    // the field complex, so that its modulus is the fringe amplitude rather than the fringes
    // themselves. This overwrites c.
    mask.apply(c, s, dims, {1.0f, 1.0f}, carrier, 20.0f, onDevice);
    // A carrier at {30, 12} is rolled by {-30, -12}, which brings it to the zero frequency, where
    // the Gabor spectrum expects it.
    roll.apply(s, c, dims, {-carrier[0], -carrier[1]}, onDevice);
    multiply.apply(s, s, gaborSpectrum, n, deviceArrays);
    inverse.apply(f, s, static_cast<float>(n));
    abs.apply(amplitude, f, n, deviceArrays);
    convolve.apply(totalVisibility, amplitude, kernelTotalVis, extents, extents, onDevice);

    std::size_t index = 0;
    indexOfMax.apply(&index, totalVisibility, n, deviceArrays);
    float total = 0;
    sum.apply(&total, totalVisibility, n, deviceArrays);
    const float mean = total / static_cast<float>(n);
    // The flat index becomes row and column: with dims[1] = 512, index 1030 gives {2, 6}.
    const std::array<int, 2> peak{static_cast<int>(index / dims[1]), static_cast<int>(index % dims[1])};
    const auto offset = opdFromVisibilityPeak(peak, extents, carrier, params.pixelSize, params.waveNumber);
    logger::getLogger("Algochain")
        ->trace("{}:{} Opd Corr: {}, Mean Coherence : {}", logger::sourceName(__FILE__), __LINE__, offset.opd, mean);

    parameters::ResultProcChainCudaOPD3 result;
    result.opd_corr = offset.opd;
    result.mean_coherence = mean;
    result.max_coord_projected_on_cw = offset.projected;
    // The maps cost three downloads, so they are left out of the result unless asked for.
    if (params.saveMaps) {
        result.blurred_holo = map(blurred);
        result.cw_map_float = map(amplitude);
        result.total_visibility_map_float = map(totalVisibility);
    }
    return result;
}

} // namespace

ProcChainCudaOPD3::ProcChainCudaOPD3(std::size_t dimM, std::size_t dimN, const std::array<float, 2>& pixelSizeInMeter,
                                     float waveNumberPerMeter, bool saveMapsForDev, float sigmaObj, float sigmaGabor,
                                     float sigmaTotalVis)
    : m_params(std::make_unique<Params>(Params{{0, 0},
                                               {dimM, dimN},
                                               pixelSizeInMeter,
                                               waveNumberPerMeter,
                                               false,
                                               saveMapsForDev,
                                               sigmaObj,
                                               sigmaGabor,
                                               sigmaTotalVis}))
{
    // Has to come after m_params is filled, since the body works on those parameters.
    init(configure());
}

ProcChainCudaOPD3::~ProcChainCudaOPD3() = default;

ProcChainCudaOPD3::Body ProcChainCudaOPD3::cudaConfigure()
{
    // Clearing after the new work is made would take away the buffers it has just been given.
    deviceMem().clear();
    auto work = std::make_shared<Opd3Work>(*m_params, deviceMem());
    // Copies of the body share one work, which lives as long as any of them. It refers to m_params
    // and to pool memory, though, so the body must not outlive the chain.
    return [work](const unsigned char* hologram) { return work->measure(hologram); };
}

} // namespace zv::algochain
