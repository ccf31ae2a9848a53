/*
 * Measures the coherence of a hologram and, on request, an optical path correction. The hologram
 * is transformed, its carrier located, and the band around the carrier filtered and transformed
 * back to give the coherence map. Dividing that map by the zero-order amplitude gives the
 * visibility, whose peak position leads to the correction. The work planes overlap in one device
 * block, so the order of the steps decides which results are still intact.
 */
#include "algochain/procchain/ProcChainHologramToCalibData.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/DeviceMem.h"
#include "algochain/proc/demodulation/ProcDetectCarrierWave.h"
#include "algochain/proc/filter/GaussianKernel.h"
#include "algochain/proc/filter/SphericalMask.h"
#include "algochain/proc/fourier_transform/ProcFFT.h"
#include "algochain/proc/math_basics/ElementwiseSteps.h"
#include "algochain/proc/utils/FFTShift.h"
#include "algochain/proc/utils/ProcConvert.h"
#include "algochain/proc/utils/ProcCopy.h"
#include "algochain/proc/utils/Roll.h"
#include "algochain/procchain/OpdFromVisibilityPeak.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <limits>
#include <optional>

namespace zv::algochain {

namespace {

// Two constants for the same place, because the steps take two different tag types.
constexpr auto onDevice = zv::memory_tag::device;
constexpr auto deviceArrays = zv::memory::device;

} // namespace

struct ProcChainHologramToCalibData::Impl
{
    Impl(const std::array<std::size_t, 2>& dims, const ReconstructionData::CameraPixelSize& pixelSize, float k,
         bool keepMaps, int filterSize);

    /// The modulus of the band of the spectrum around position, moved to the origin and low-passed,
    /// into m_f2; out receives the filtered band.
    void sideBandAmplitude(const std::array<int, 2>& position, float2* out) const;
    /// A host copy of count device floats.
    PlaneData<float> map(const float* data) const;
    // Const only in the C++ sense: it overwrites the shared device planes, so calls on one object
    // must not overlap.
    parameters::ResultProcChainHologramToCalibData measure(const float* hologram, bool computeOpd) const;

    // The pool comes first so that it outlives every step that uses its buffers.
    DeviceMem m_pool;
    std::array<std::size_t, 2> m_dims;
    std::size_t m_count;
    // Sets both the size of the spherical mask and, halved, the width of the Gaussian filter.
    int m_filterSize;
    // Width first, then height.
    std::array<float, 2> m_pixelSize;
    float m_k;
    // When false, the two maps of the result stay empty and only the scalars are filled.
    bool m_keepMaps;

    ProcConvert<unsigned char, float2> m_toComplex;
    ProcFFT m_forward;
    ProcDetectCarrierWave m_detectCarrier;
    zv::proc::FFTShift<float2> m_shift;
    zv::proc::SphericalMask<float2, int, 2> m_mask;
    zv::proc::Roll<float2, 2> m_roll;
    zv::proc::Multiply<float2> m_multiply;
    ProcFFT m_backward;
    zv::proc::Abs<float, float2> m_abs;
    zv::proc::Sum<float> m_sum;
    zv::proc::ScalarMultiply<float> m_scale;
    zv::proc::Divide<float> m_divide;
    zv::proc::IndexOfMax<float> m_indexOfMax;
    ProcCopy<float> m_download;

    // One block of 4N complex values: the filter, the spectrum and two work planes, the first of
    // which also serves as the float planes F0 and F1, the second as F2.
    float2* m_filter;
    // Holds the spectrum until the zero-order band is written over it at the end of measure().
    float2* m_spectrum;
    float2* m_c;
    float2* m_d;
    // F0 and F1 are the two halves of m_c: N complex values have the room of 2N floats. Writing
    // m_c destroys both.
    float* m_f0;
    float* m_f1;
    // Occupies the first half of m_d, so the masked band there is lost once an amplitude is
    // written.
    float* m_f2;
};

ProcChainHologramToCalibData::Impl::Impl(const std::array<std::size_t, 2>& dims,
                                         const ReconstructionData::CameraPixelSize& pixelSize, float k, bool keepMaps,
                                         int filterSize)
    : m_dims(dims), m_count(dims[0] * dims[1]),
      m_filterSize(filterSize), m_pixelSize{static_cast<float>(pixelSize.width().value().count()),
                                            static_cast<float>(pixelSize.height().value().count())},
      m_k(k), m_keepMaps(keepMaps), m_forward(dims, ProcFFT::Forward, {0.0, 0.0}),
      m_detectCarrier(static_cast<int>(dims[0]), static_cast<int>(dims[1]), 64),
      m_backward(dims, ProcFFT::Backward, {0.0, 0.0})
{
    // The slices are N complex values apart: with N = 100 they start at 0, 100, 200 and 300.
    float2* block = m_pool.managedDeviceArray<float2>(4 * m_count);
    m_filter = block;
    m_spectrum = block + m_count;
    m_c = block + 2 * m_count;
    m_d = block + 3 * m_count;
    m_f0 = reinterpret_cast<float*>(m_c);
    m_f1 = m_f0 + m_count;
    m_f2 = reinterpret_cast<float*>(m_d);

    // The low-pass filter of every call: a Gaussian of peak 1 centred on the zero frequency.
    const float width = static_cast<float>(filterSize) * 0.5f;
    const zv::proc::GaussianKernel<2> kernel;
    // F1 serves as scratch here, since no measurement has used it yet. A filter size of 40 gives a
    // width of 20 on both axes.
    kernel.apply(m_f1, &m_dims, {width, width}, false, onDevice);
    const ProcConvert<float, float2> toComplex;
    toComplex.apply(m_filter, m_f1, m_count, onDevice);
    // Moves the peak from the centre to the corner, where sideBandAmplitude() places the band, so
    // that the two line up in the product.
    m_shift.apply(m_filter, m_filter, m_dims, zv::proc::Backward, onDevice);
}

// Leaves m_spectrum intact unless it is passed as out, so several bands can be taken from one
// spectrum. Passing m_d as out would let the final modulus overwrite the filtered band.
void ProcChainHologramToCalibData::Impl::sideBandAmplitude(const std::array<int, 2>& position, float2* out) const
{
    m_mask.apply(m_d, m_spectrum, m_dims, {1.0f, 1.0f}, position, static_cast<float>(m_filterSize), onDevice);
    // Rolling by the negative position brings the band's centre to the origin: a band at {100,
    // -30} is rolled by {-100, 30}.
    m_roll.apply(out, m_d, m_dims, {-position[0], -position[1]}, onDevice);
    m_multiply.apply(out, out, m_filter, m_count, deviceArrays);
    m_backward.apply(out, out, static_cast<float>(m_count));
    // F2 overlays m_d, which is free because the roll has already moved the band into out.
    m_abs.apply(m_f2, out, m_count, deviceArrays);
}

PlaneData<float> ProcChainHologramToCalibData::Impl::map(const float* data) const
{
    PlaneData<float> plane(static_cast<int>(m_dims[0]), static_cast<int>(m_dims[1]));
    m_download.apply(plane.data(), data, m_count, DeviceToHost);
    return plane;
}

parameters::ResultProcChainHologramToCalibData ProcChainHologramToCalibData::Impl::measure(const float* hologram,
                                                                                           bool computeOpd) const
{
    parameters::ResultProcChainHologramToCalibData result;
    result.total_visibility_map_float.reset();
    result.coherence_map_float.reset();

    // The pointer is typed float, but the buffer is read as m_count bytes, one per pixel.
    m_toComplex.apply(m_spectrum, reinterpret_cast<const unsigned char*>(hologram), m_count, onDevice);
    m_forward.apply(m_spectrum, m_spectrum, 1.0f);
    std::array<int, 2> carrier{0, 0};
    m_detectCarrier.apply(carrier.data(), m_spectrum);

    // Coherence: twice the side-band amplitude.
    sideBandAmplitude(carrier, m_c);
    // F0 lies inside m_c and overwrites the filtered band, of which only the modulus in F2 is
    // still needed.
    m_scale.apply(m_f0, m_f2, 2.0f, m_count, deviceArrays);
    float sum = 0;
    m_sum.apply(&sum, m_f0, m_count, deviceArrays);
    result.mean_coherence = sum / static_cast<float>(m_count);
    if (m_keepMaps)
        result.coherence_map_float = map(m_f0);

    // NaN marks the correction as not computed; the coherence results are already complete.
    if (!computeOpd) {
        result.opd_corr = std::numeric_limits<float>::quiet_NaN();
        return result;
    }

    // Visibility: coherence over the zero-order amplitude. The spectrum is not needed after this.
    sideBandAmplitude({0, 0}, m_spectrum);
    // F0 still holds the coherence, because the second band was written to m_spectrum and m_d
    // only. The quotient goes into the other half of m_c.
    m_divide.apply(m_f1, m_f0, m_f2, m_count, deviceArrays);
    if (m_keepMaps)
        result.total_visibility_map_float = map(m_f1);

    std::size_t index = 0;
    m_indexOfMax.apply(&index, m_f1, m_count, deviceArrays);
    // Splits the linear index into row and column: with 1024 columns, index 5000 gives {4, 904}.
    const std::array<int, 2> peak{static_cast<int>(index / m_dims[1]), static_cast<int>(index % m_dims[1])};
    const std::array<int, 2> extents{static_cast<int>(m_dims[0]), static_cast<int>(m_dims[1])};
    result.opd_corr = opdFromVisibilityPeak(peak, extents, carrier, m_pixelSize, m_k).opd;
    logger::getLogger("Algochain")
        ->trace("{}:{} Opd Correction: {}", logger::sourceName(__FILE__), __LINE__, result.opd_corr);
    return result;
}

ProcChainHologramToCalibData::ProcChainHologramToCalibData(std::array<std::size_t, 2> dims,
                                                           const ReconstructionData::CameraPixelSize& pixelSize,
                                                           float k, bool keepMaps, int filterSize)
    : m_impl(std::make_unique<Impl>(dims, pixelSize, k, keepMaps, filterSize))
{
}

// The moves and the destructor are defaulted here, where Impl is a complete type.
ProcChainHologramToCalibData::ProcChainHologramToCalibData(ProcChainHologramToCalibData&& other) noexcept = default;
ProcChainHologramToCalibData& ProcChainHologramToCalibData::operator=(ProcChainHologramToCalibData&& other) noexcept =
    default;
ProcChainHologramToCalibData::~ProcChainHologramToCalibData() = default;

parameters::ResultProcChainHologramToCalibData ProcChainHologramToCalibData::operator()(const float* hologram,
                                                                                        bool computeOpd) const
{
    // A move leaves the source with a null m_impl, so using it ends in an exception instead of a
    // null dereference.
    if (!m_impl)
        logAndThrow<LogicError>(ZV_HERE, "The calibration-data chain was moved from and holds no work space");
    return m_impl->measure(hologram, computeOpd);
}

} // namespace zv::algochain
