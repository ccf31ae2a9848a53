#include "algochain/proc/ri_reconstruction/ProcBackPropagate.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/math_basics/FastMath.h"

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <foundation/CpuClones.h>
#include <logging/LogAndThrow.h>
#include <zvtools/Exception.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

namespace {

namespace fm = zv::algochain::fastmath;

constexpr float TWO_PI = 6.2831855f;

/// Periodic sinc weight of a sample at distance t (in planes) from a plane of an N-plane axis:
/// -2i sin(pi t) / (1 - e^(-2 pi i t / N)), the real part of the denominator taken as
/// 2 sin^2(pi t / N), which keeps its digits where the angle is small. Calls and branches none,
/// so that a run of samples is weighted side by side.
__attribute__((always_inline)) inline float2 planeWeight(float t, float n)
{
    const float2 numerator = make_float2(0.0f, -2.0f * fm::sinPi(t));
    const float half = t / n;
    const float s = fm::sinPi(half);
    const float2 denominator = make_float2(2.0f * s * s, -fm::sinPi(half + half));
    return cuCdivf(numerator, denominator);
}

/// What every field of a launch shares: the field and volume grids and the optics.
struct Geometry
{
    int fieldRows;
    int fieldCols;
    int depth;
    int rows;
    int cols;
    float dkVolume;
    float km;
    float mediumIndex;
    float dkField;
    float apertureRadius;
};

/// The fields of one launch, in the order their contributions are added, with their
/// illuminations; passed by value like any kernel argument.
struct FieldBatch
{
    int count = 0;
    const float2* spectra[ProcBackPropagate::MAX_BATCH] = {};
    float pRow[ProcBackPropagate::MAX_BATCH] = {};
    float pCol[ProcBackPropagate::MAX_BATCH] = {};
    float kz0[ProcBackPropagate::MAX_BATCH] = {};
};

/// A run of samples of one field row, all on the same side of frequency 0: signed column
/// frequencies c0 .. c0 + count - 1, at field column x0 and volume column vc0 onwards.
struct Run
{
    int c0;
    int count;
    int x0;
    int vc0;
};

/// The samples of a run worked out side by side before they are added, in three passes (the
/// geometry, the plane weights, the additions), each short enough for the compiler to run side
/// by side: the two planes of each sample (the lower one -1 for a sample that adds nothing) and
/// the two additions, with what the passes hand on.
struct RunAdditions
{
    static constexpr int LENGTH = 128;

    int plane0[LENGTH];
    int plane1[LENGTH];
    float add0x[LENGTH];
    float add0y[LENGTH];
    float add1x[LENGTH];
    float add1y[LENGTH];
    // Between the passes.
    float t0[LENGTH];
    float t1[LENGTH];
    int on0[LENGTH];
    int on1[LENGTH];
    float jacobian[LENGTH];
    float w0x[LENGTH];
    float w0y[LENGTH];
    float w1x[LENGTH];
    float w1y[LENGTH];
};

/// The contributions of field f to a run of samples of field row y (signed row frequency r),
/// worked out side by side: selections instead of branches. A sample outside the aperture,
/// evanescent, or with a plane outside the volume gets plane0 = -1.
__attribute__((always_inline)) inline void runAdditions(const Geometry& g, const FieldBatch& batch, int f, int y, int r,
                                                        const Run& run, RunAdditions& out)
{
    const float kr = static_cast<float>(r) * g.dkField;
    const float dkField = g.dkField;
    const float km = g.km;
    const float dkVolume = g.dkVolume;
    const int depth = g.depth;
    const float n = static_cast<float>(depth);
    const float pRow = batch.pRow[f];
    const float pCol = batch.pCol[f];
    const float kz0 = batch.kz0[f];
    const float aperture = g.apertureRadius * g.apertureRadius * g.dkField * g.dkField;
    const float mediumIndex = g.mediumIndex;
    const int c0 = run.c0;
    const int count = run.count;
#pragma omp simd
    for (int i = 0; i < count; ++i) {
        const float kc = static_cast<float>(c0 + i) * dkField;
        const float s = (kr - pRow) * (kr - pRow) + (kc - pCol) * (kc - pCol);
        const float left = km * km - s;
        // Bitwise conjunctions and selections, no branch: a sample left out may get NaN or any
        // value here and is dropped by its plane.
        const bool reached = (left >= 0.0f) & !(s > aperture);
        const float kz = __builtin_sqrtf(left) - kz0;
        const float zf = kz / dkVolume;
        const float z0f = std::floor(zf);
        // Both planes must lie in [-depth, depth) for the wrap of negative indices to hold; the
        // test also drops NaN before any conversion to int.
        const bool kept = reached & (z0f >= -n) & (z0f + 1.0f < n);
        const int z0 = static_cast<int>(kept ? z0f : 0.0f);
        const int z1 = z0 + 1;
        out.t0[i] = (kz - static_cast<float>(z0) * dkVolume) / dkVolume;
        out.t1[i] = (kz - static_cast<float>(z1) * dkVolume) / dkVolume;
        // On a plane the weight is N there (and the limit of the other plane's). A distance from
        // the plane that is exactly 0 is on it too, whatever the height in planes says a step
        // away: its weight would be 0 / 0.
        out.on0[i] = (std::fabs(zf - static_cast<float>(z0)) < 0.000001f) | (out.t0[i] == 0.0f) ? 1 : 0;
        out.on1[i] = (std::fabs(zf - static_cast<float>(z1)) < 0.000001f) | (out.t1[i] == 0.0f) ? 1 : 0;
        out.jacobian[i] = (((0.5f * std::fabs(kr * pCol - kc * pRow)) / km) / km) * mediumIndex * mediumIndex;
        out.plane0[i] = kept ? (z0 < 0 ? z0 + depth : z0) : -1;
        out.plane1[i] = z1 < 0 ? z1 + depth : z1;
    }
#pragma omp simd
    for (int i = 0; i < count; ++i) {
        const float2 w0 = planeWeight(out.t0[i], n);
        const float2 w1 = planeWeight(out.t1[i], n);
        out.w0x[i] = w0.x;
        out.w0y[i] = w0.y;
        out.w1x[i] = w1.x;
        out.w1y[i] = w1.y;
    }
    // The run's samples as real and imaginary parts in turn.
    const float* u =
        reinterpret_cast<const float*>(batch.spectra[f] + static_cast<long long>(y) * g.fieldCols + run.x0);
#pragma omp simd
    for (int i = 0; i < count; ++i) {
        const float w0x = out.on0[i] != 0 ? n : out.w0x[i];
        const float w0y = out.on0[i] != 0 ? 0.0f : out.w0y[i];
        const float w1x = out.on1[i] != 0 ? n : out.w1x[i];
        const float w1y = out.on1[i] != 0 ? 0.0f : out.w1y[i];
        const float gain = n / __builtin_sqrtf(w0x * w0x + w0y * w0y + w1x * w1x + w1y * w1y);
        const float jacobian = out.jacobian[i];
        const float vx = -jacobian * u[2 * i + 1];
        const float vy = jacobian * u[2 * i];
        const float g0x = gain * w0x;
        const float g0y = gain * w0y;
        const float g1x = gain * w1x;
        const float g1y = gain * w1y;
        out.add0x[i] = g0x * vx - g0y * vy;
        out.add0y[i] = g0x * vy + g0y * vx;
        out.add1x[i] = g1x * vx - g1y * vy;
        out.add1y[i] = g1x * vy + g1y * vx;
    }
}

/// Adds every field of the batch, in its order, to the voxels of field row y's samples: a
/// field's samples of the row are worked out side by side a run at a time, then added one by
/// one, the lower plane first. Only this row reaches these voxels, so each voxel receives the
/// fields' contributions in the batch's order. Built for AVX2 as well, taken when the processor
/// has it; both give the same bits.
ZV_CLONES_AVX2 void backPropagateRow(const Geometry& g, const FieldBatch& batch, float2* volumeSpectrum, int y)
{
    const int r = y > g.fieldRows / 2 ? y - g.fieldRows : y;
    if (r < -(g.rows / 2) || r >= g.rows / 2)
        return;
    const float kr = static_cast<float>(r) * g.dkField;
    const long long vr = r < 0 ? r + g.rows : r;
    const float aperture = g.apertureRadius * g.apertureRadius * g.dkField * g.dkField;
    // The signed column frequencies of the field that the volume's lateral half-range holds.
    const int first = std::max(g.fieldCols / 2 + 1 - g.fieldCols, -(g.cols / 2));
    const int last = std::min(g.fieldCols / 2, g.cols / 2 - 1);
    RunAdditions additions;
    for (int f = 0; f < batch.count; ++f) {
        const float dr = kr - batch.pRow[f];
        // Every sample of the row is at least this far from the illumination (the sum of the
        // squares is not below either): a row wholly outside the aperture adds nothing.
        if (dr * dr > aperture)
            continue;
        // The columns within reach of the aperture, two steps to spare (the samples' own test
        // decides); all of them when the aperture is unbounded.
        int from = first;
        int to = last;
        const double half = std::sqrt(static_cast<double>(aperture) - static_cast<double>(dr) * dr);
        if (std::isfinite(half)) {
            const double centre = static_cast<double>(batch.pCol[f]);
            const double step = static_cast<double>(g.dkField);
            const double low = std::floor((centre - half) / step) - 2.0;
            const double high = std::ceil((centre + half) / step) + 2.0;
            from = static_cast<int>(std::clamp(low, static_cast<double>(first), static_cast<double>(last) + 1.0));
            to = static_cast<int>(std::clamp(high, static_cast<double>(first) - 1.0, static_cast<double>(last)));
        }
        for (int start = from; start <= to; start += RunAdditions::LENGTH) {
            const int end = std::min(start + RunAdditions::LENGTH - 1, to);
            // Negative frequencies sit at the top of both rows, the others from their start.
            const int split = start < 0 && end >= 0 ? -1 : end;
            for (const auto& [a, b] : {std::pair{start, split}, std::pair{split + 1, end}}) {
                if (b < a)
                    continue;
                const Run run{a, b - a + 1, a < 0 ? a + g.fieldCols : a, a < 0 ? a + g.cols : a};
                runAdditions(g, batch, f, y, r, run, additions);
                for (int i = 0; i < run.count; ++i) {
                    if (additions.plane0[i] < 0)
                        continue;
                    const long long vc = run.vc0 + i;
                    float2& v0 =
                        volumeSpectrum[(static_cast<long long>(additions.plane0[i]) * g.rows + vr) * g.cols + vc];
                    v0 = cuCaddf(v0, make_float2(additions.add0x[i], additions.add0y[i]));
                    float2& v1 =
                        volumeSpectrum[(static_cast<long long>(additions.plane1[i]) * g.rows + vr) * g.cols + vc];
                    v1 = cuCaddf(v1, make_float2(additions.add1x[i], additions.add1y[i]));
                }
            }
        }
    }
}

/// One task per field row, which adds that row's samples of every field of the batch. The tasks
/// take the rows interleaved (every STRIDE-th row, then the next residue), so that the run of
/// tasks one worker gets spreads over the field: rows far from the illuminations add little.
struct BackPropagateRows
{
    static constexpr int STRIDE = 16;

    Geometry geometry;
    FieldBatch batch;
    float2* volumeSpectrum;

    ZV_GPU_FN void operator()(int task) const
    {
        const int rows = geometry.fieldRows;
        const int each = rows / STRIDE;
        const int longer = rows % STRIDE; // residues with each + 1 rows
        const int inLonger = longer * (each + 1);
        const int residue = task < inLonger ? task / (each + 1) : longer + (task - inLonger) / each;
        const int k = task < inLonger ? task % (each + 1) : (task - inLonger) % each;
        backPropagateRow(geometry, batch, volumeSpectrum, residue + k * STRIDE);
    }
};

} // namespace

ProcBackPropagate::ProcBackPropagate(const std::array<int, 2>& fieldDims, const std::array<int, 3>& volumeDims)
    : m_fieldDims(fieldDims), m_volumeDims(volumeDims)
{
    if (volumeDims[1] != volumeDims[2])
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "Volume with different x and y dimensions not supported.");
    if (fieldDims[0] != fieldDims[1])
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "Non-square Rytov fields not supported.");
    if (fieldDims[0] < 1 || volumeDims[0] < 1 || volumeDims[1] < 1)
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "Back-propagation needs extents of at least 1.");
}

void ProcBackPropagate::applyImpl(float2* volumeSpectrum, const float2* rytovSpectrum,
                                  const ProcBackPropagateParams& params,
                                  const std::array<double, 2>& illumination) const
{
    addFields(volumeSpectrum, {rytovSpectrum}, params, {illumination}, {0, m_fieldDims[0]});
}

void ProcBackPropagate::applyFields(float2* volumeSpectrum, const std::vector<const float2*>& rytovSpectra,
                                    const ProcBackPropagateParams& params,
                                    const std::vector<std::array<double, 2>>& illuminations) const
{
    applyFields(volumeSpectrum, rytovSpectra, params, illuminations, {0, m_fieldDims[0]});
}

void ProcBackPropagate::applyFields(float2* volumeSpectrum, const std::vector<const float2*>& rytovSpectra,
                                    const ProcBackPropagateParams& params,
                                    const std::vector<std::array<double, 2>>& illuminations,
                                    const std::array<int, 2>& tasks) const
{
    if (tasks[0] < 0 || tasks[1] < tasks[0] || tasks[1] > m_fieldDims[0])
        zv::algochain::logAndThrow<zv::LogicError>(
            ZV_HERE, "Back-propagation tasks " + std::to_string(tasks[0]) + " to " + std::to_string(tasks[1])
                         + " lie outside the field's " + std::to_string(m_fieldDims[0]) + " rows.");
    try {
        addFields(volumeSpectrum, rytovSpectra, params, illuminations, tasks);
    } catch (const zv::CudaException& e) {
        zv::algochain::logAndThrow<zv::algochain::ProcessingFatalError>(zv::algochain::PROC_FAILURE_SOURCE,
                                                                        zv::algochain::PROC_FAILURE_LINE, e.what());
    }
}

void ProcBackPropagate::addFields(float2* volumeSpectrum, const std::vector<const float2*>& rytovSpectra,
                                  const ProcBackPropagateParams& params,
                                  const std::vector<std::array<double, 2>>& illuminations,
                                  const std::array<int, 2>& tasks) const
{
    if (rytovSpectra.size() != illuminations.size())
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "Back-propagation needs one illumination per field.");
    const int fieldRows = m_fieldDims[0];
    const int fieldCols = m_fieldDims[1];
    const int depth = m_volumeDims[0];
    const float mediumIndex = static_cast<float>(params.mediumIndex);
    const float apertureRadius = static_cast<float>(params.apertureRadius);
    const float wavelength = static_cast<float>(params.wavelength);
    const float fieldPixelSize = static_cast<float>(params.fieldPixelSize);
    const float voxelDepth = static_cast<float>(params.voxelDepth);

    const float dkField = (TWO_PI / fieldPixelSize) / static_cast<float>(fieldCols);
    const float km = (mediumIndex * TWO_PI) / wavelength;
    const float dkVolume = (TWO_PI / voxelDepth) / static_cast<float>(depth);
    const Geometry geometry{fieldRows, fieldCols, depth,       m_volumeDims[1], m_volumeDims[2],
                            dkVolume,  km,        mediumIndex, dkField,         apertureRadius};

    const auto launchBatch = [&](const FieldBatch& batch) {
        zv::checkThrust(__FILE__, __LINE__, [&] {
            thrust::for_each(thrust::device, thrust::counting_iterator<int>(tasks[0]),
                             thrust::counting_iterator<int>(tasks[1]),
                             BackPropagateRows{geometry, batch, volumeSpectrum});
        });
    };
    FieldBatch batch;
    for (std::size_t i = 0; i < rytovSpectra.size(); ++i) {
        const float pRow = static_cast<float>(illuminations[i][0]) * dkField;
        const float pCol = static_cast<float>(illuminations[i][1]) * dkField;
        const float kz0 = std::sqrt(km * km - pRow * pRow - pCol * pCol);
        if (!std::isfinite(kz0))
            continue; // an evanescent illumination reaches no sample
        batch.spectra[batch.count] = rytovSpectra[i];
        batch.pRow[batch.count] = pRow;
        batch.pCol[batch.count] = pCol;
        batch.kz0[batch.count] = kz0;
        if (++batch.count == MAX_BATCH) {
            launchBatch(batch);
            batch.count = 0;
        }
    }
    if (batch.count > 0)
        launchBatch(batch);
}

std::vector<double> ProcBackPropagate::axialResponse(int depth)
{
    // A sample t planes above the lower of its two planes adds g (w(t) e^(2 pi i z0 z / N) +
    // w(t - 1) e^(2 pi i (z0 + 1) z / N)) at height z once transformed back, where e^(2 pi i (z0 + t) z / N)
    // was meant; the mean ratio over t (midpoint rule) is the kernel's response at z. Its
    // imaginary part vanishes.
    constexpr int STEPS = 1024;
    const double twoPi = 2.0 * std::numbers::pi;
    const float n = static_cast<float>(depth);
    std::vector<double> response(static_cast<std::size_t>(std::max(depth, 0)), 0.0);
    for (int s = 0; s < STEPS; ++s) {
        const float t = (static_cast<float>(s) + 0.5f) / static_cast<float>(STEPS);
        const float2 w0 = planeWeight(t, n);
        const float2 w1 = planeWeight(t - 1.0f, n);
        const double g =
            n / std::sqrt(double(w0.x) * w0.x + double(w0.y) * w0.y + double(w1.x) * w1.x + double(w1.y) * w1.y);
        for (int p = 0; p < depth; ++p) {
            const int z = p < (depth + 1) / 2 ? p : p - depth;
            const double a0 = -twoPi * t * z / depth;
            const double a1 = twoPi * (1.0 - t) * z / depth;
            response[static_cast<std::size_t>(p)] +=
                g * (w0.x * std::cos(a0) - w0.y * std::sin(a0) + w1.x * std::cos(a1) - w1.y * std::sin(a1));
        }
    }
    for (double& r : response)
        r /= static_cast<double>(STEPS) * depth;
    return response;
}
