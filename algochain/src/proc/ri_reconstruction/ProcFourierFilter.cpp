/*
 * Flattens two opposite peaks of a two-dimensional spectrum towards an average amplitude while
 * keeping the phase. The constructor prepares tables in the spectrum's row-major order: a notch
 * weight, a mask of the ring that supplies the average, and the row and column of each sample.
 * applyImpl then makes two passes, first averaging the ring's amplitudes inside a disk, then
 * pulling the disk's samples towards that average as far as the notch says. The spectrum goes
 * through unchanged if the peak radius is not positive or no ring sample lies in the disk.
 */
#include "algochain/proc/ri_reconstruction/ProcFourierFilter.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceVectorWrapper.h"

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <logging/CLogger.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/copy.h>
#include <thrust/execution_policy.h>
#include <thrust/iterator/zip_iterator.h>
#include <thrust/transform.h>
#include <thrust/transform_reduce.h>
#include <thrust/tuple.h>

#include <cmath>
#include <vector>

namespace {

ZV_GPU_INLINE int signedFrequency(int k, int n)
{
    return k > n / 2 ? k - n : k;
}

/// Whether sample (row, col) lies strictly inside the disk; the distance in double, compared as
/// float.
ZV_GPU_INLINE bool inDisk(int row, int col, float centreRow, float centreCol, float diskRadius, int rows, int cols)
{
    // The centre is given in signed frequencies, so (0, 0) means the first sample and -1 the last
    // row or column.
    const double dr = static_cast<double>(centreRow) - signedFrequency(row, rows);
    const double dc = static_cast<double>(centreCol) - signedFrequency(col, cols);
    return diskRadius * diskRadius > static_cast<float>(dr * dr + dc * dc);
}

using Sample = thrust::tuple<float2, unsigned char, int, int>;
using Partial = thrust::tuple<float, int>;

// Gives (amplitude, 1) for a ring sample inside the disk and (0, 0) for others, so one reduction
// yields both the sum and the count for the average.
struct AmplitudeWithMaskAndBandPass
{
    float centreRow;
    float centreCol;
    float diskRadius;
    int rows;
    int cols;

    ZV_GPU_FN Partial operator()(const Sample& s) const
    {
        if (!inDisk(thrust::get<2>(s), thrust::get<3>(s), centreRow, centreCol, diskRadius, rows, cols))
            return Partial(0.0f, 0);
        const int ring = thrust::get<1>(s);
        return Partial(cuCabsf(thrust::get<0>(s)) * static_cast<float>(ring), ring);
    }
};

struct TupleAddMemberToMember
{
    ZV_GPU_FN Partial operator()(const Partial& a, const Partial& b) const
    {
        return Partial(thrust::get<0>(a) + thrust::get<0>(b), thrust::get<1>(a) + thrust::get<1>(b));
    }
};

// Blends the amplitude by 1 - notch: with amplitude 10, average 2 and notch 0.25 the target is 10
// + 0.75 * (2 - 10) = 4. A notch of 1 keeps the amplitude, a notch of 0 replaces it with the
// average.
struct FilterToAverageAmplitude
{
    float average;
    float centreRow;
    float centreCol;
    float diskRadius;
    int rows;
    int cols;

    ZV_GPU_FN float2 operator()(const thrust::tuple<float2, float, int, int>& s) const
    {
        const float2 z = thrust::get<0>(s);
        if (!inDisk(thrust::get<2>(s), thrust::get<3>(s), centreRow, centreCol, diskRadius, rows, cols))
            return z;
        const float amplitude = cuCabsf(z);
        // Too small an amplitude has no usable phase and would spoil the division below. The
        // negated test also lets NaN through unchanged.
        if (!(amplitude > 1e-9f))
            return z;
        const float target = amplitude + (1.0f - thrust::get<1>(s)) * (average - amplitude);
        return make_float2((z.x / amplitude) * target, (z.y / amplitude) * target);
    }
};

} // namespace

struct ProcFourierFilter::State
{
    int rows = 0;
    int cols = 0;
    float taper = 0.0f;
    bool enabled = false;
    std::unique_ptr<DeviceVectorWrapper<float>> notch;
    std::unique_ptr<DeviceVectorWrapper<unsigned char>> ringMask;
    // The passes see samples without their position, so row and column travel along as data.
    std::unique_ptr<DeviceVectorWrapper<int>> rowIndex;
    std::unique_ptr<DeviceVectorWrapper<int>> colIndex;
};

float ProcFourierFilter::tukey(float a, float t)
{
    constexpr float pi = 3.1415927f;
    if (t < 0.0f)
        return 0.0f;
    if (t < 1.0f - a)
        return 1.0f;
    if (t < 1.0f)
        return (std::cos((a + t - 1.0f) * (pi / a)) + 1.0f) * 0.5f;
    return 0.0f;
}

ProcFourierFilter::ProcFourierFilter(int rows, int cols, const std::array<double, 3>& geometry, const double& taper)
    : m_state(std::make_unique<State>())
{
    if (rows < 1 || cols < 1)
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "The Fourier filter needs extents of at least 1.");
    // x is measured along the rows' frequencies and y along the columns', as the distances below
    // show.
    const auto [x, y, peakRadius] = geometry;
    State& s = *m_state;
    s.rows = rows;
    s.cols = cols;
    s.taper = static_cast<float>(taper);
    s.enabled = peakRadius > 0.0;
    const std::size_t n = static_cast<std::size_t>(rows) * cols;
    std::vector<float> notch(n);
    std::vector<unsigned char> ring(n);
    std::vector<int> rowIndex(n);
    std::vector<int> colIndex(n);
    const double e = std::sqrt(x * x + y * y);
    for (int i = 0; i < rows; ++i) {
        const double r = signedFrequency(i, rows);
        for (int j = 0; j < cols; ++j) {
            const double c = signedFrequency(j, cols);
            const std::size_t k = static_cast<std::size_t>(i) * cols + j;
            const double dPlus = std::sqrt((x - r) * (x - r) + (y - c) * (y - c));
            const double dMinus = std::sqrt((-x - r) * (-x - r) + (-y - c) * (-y - c));
            // The product is 0 in the core of either peak and 1 away from both, so one table
            // serves the pair.
            notch[k] = (1.0f - tukey(s.taper, static_cast<float>(dPlus / peakRadius)))
                       * (1.0f - tukey(s.taper, static_cast<float>(dMinus / peakRadius)));
            const double rho = std::sqrt(r * r + c * c);
            // The ring shares the peaks' distance from the origin but leaves out the peaks and a
            // band along both axes. For a peak at (30, 40) with radius 10 it spans 40 to 60: (-30,
            // 40) counts, being 60 and 80 away from the peaks, while (3, 50) falls to the axis
            // test.
            ring[k] = std::fabs(r) > 5 && std::fabs(c) > 5 && e - peakRadius <= rho && rho <= e + peakRadius
                              && peakRadius < dPlus && peakRadius < dMinus
                          ? 1
                          : 0;
            rowIndex[k] = i;
            colIndex[k] = j;
        }
    }
    s.notch = std::make_unique<DeviceVectorWrapper<float>>(notch);
    s.ringMask = std::make_unique<DeviceVectorWrapper<unsigned char>>(ring);
    s.rowIndex = std::make_unique<DeviceVectorWrapper<int>>(rowIndex);
    s.colIndex = std::make_unique<DeviceVectorWrapper<int>>(colIndex);
}

ProcFourierFilter::~ProcFourierFilter() = default;

void ProcFourierFilter::applyImpl(float2* out, const float2* spectrum, const double& diskRadius,
                                  const std::array<double, 2>& centre) const
{
    const State& s = *m_state;
    const long long n = static_cast<long long>(s.rows) * s.cols;
    const auto passThrough = [&] {
        // When working in place the samples are already where they belong.
        if (out != spectrum)
            zv::checkThrust(__FILE__, __LINE__, [&] { thrust::copy(thrust::device, spectrum, spectrum + n, out); });
    };
    if (!s.enabled) {
        passThrough();
        return;
    }
    const float centreRow = static_cast<float>(centre[0]);
    const float centreCol = static_cast<float>(centre[1]);
    const float radius = static_cast<float>(diskRadius);
    // The average has to be finished before the second pass starts, since out may be the spectrum
    // itself and would then change the amplitudes being averaged.
    const Partial total = zv::checkThrust(__FILE__, __LINE__, [&] {
        const auto first = thrust::make_zip_iterator(
            thrust::make_tuple(spectrum, s.ringMask->data(), s.rowIndex->data(), s.colIndex->data()));
        return thrust::transform_reduce(thrust::device, first, first + n,
                                        AmplitudeWithMaskAndBandPass{centreRow, centreCol, radius, s.rows, s.cols},
                                        Partial(0.0f, 0), TupleAddMemberToMember{});
    });
    // No ring sample in the disk means no average, and the division below would be by zero.
    if (thrust::get<1>(total) == 0) {
        cLogger::LogTrace("Cannot filter this hologram.");
        passThrough();
        return;
    }
    const float average = thrust::get<0>(total) / static_cast<float>(thrust::get<1>(total));
    zv::checkThrust(__FILE__, __LINE__, [&] {
        const auto first = thrust::make_zip_iterator(
            thrust::make_tuple(spectrum, s.notch->data(), s.rowIndex->data(), s.colIndex->data()));
        thrust::transform(thrust::device, first, first + n, out,
                          FilterToAverageAmplitude{average, centreRow, centreCol, radius, s.rows, s.cols});
    });
}
