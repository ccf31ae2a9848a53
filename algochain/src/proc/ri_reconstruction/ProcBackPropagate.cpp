#include "algochain/proc/ri_reconstruction/ProcBackPropagate.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"

#include <cuda/Complex.h>
#include <cuda/GpuDefs.h>
#include <cuda/Launch.h>
#include <logging/LogAndThrow.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr float TWO_PI = 6.2831855f;
constexpr float PI = 3.1415927f;

/// Periodic sinc weight of a sample at distance t (in planes) from a plane of an N-plane axis.
ZV_GPU_INLINE float2 planeWeight(float t, float n)
{
    const float2 numerator = make_float2(0.0f, -2.0f * std::sin(PI * t));
    const float angle = TWO_PI * t / n;
    const float2 denominator = make_float2(1.0f - std::cos(angle), -std::sin(angle));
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

/// One thread per field sample (x column, y row), which adds the sample of every field of the
/// batch in turn; the grid may extend past the field. A thread owns its lateral frequency in
/// the volume, so each voxel receives the fields' contributions in the batch's order.
struct BackPropagateFields
{
    ZV_GPU_FN void operator()(const zv::gpu::KernelIndex& k, const Geometry& g, const FieldBatch& batch,
                              float2* volumeSpectrum) const
    {
        const int x = static_cast<int>(k.globalX());
        const int y = static_cast<int>(k.globalY());
        if (x >= g.fieldCols || y >= g.fieldRows)
            return;
        const int r = y > g.fieldRows / 2 ? y - g.fieldRows : y;
        const int c = x > g.fieldCols / 2 ? x - g.fieldCols : x;
        if (r < -(g.rows / 2) || r >= g.rows / 2 || c < -(g.cols / 2) || c >= g.cols / 2)
            return;
        const float kr = static_cast<float>(r) * g.dkField;
        const float kc = static_cast<float>(c) * g.dkField;
        const long long vr = r < 0 ? r + g.rows : r;
        const long long vc = c < 0 ? c + g.cols : c;
        const long long sample = static_cast<long long>(y) * g.fieldCols + x;
        const float km = g.km;
        const float dkVolume = g.dkVolume;
        const int depth = g.depth;
        for (int f = 0; f < batch.count; ++f) {
            const float pRow = batch.pRow[f];
            const float pCol = batch.pCol[f];
            const float s = (kr - pRow) * (kr - pRow) + (kc - pCol) * (kc - pCol);
            const float left = km * km - s;
            if (!(left >= 0.0f) || s > g.apertureRadius * g.apertureRadius * g.dkField * g.dkField)
                continue;
            const float kz = std::sqrt(left) - batch.kz0[f];
            const float zf = kz / dkVolume;
            const float z0f = std::floor(zf);
            // Both planes must lie in [-depth, depth) for the wrap of negative indices to hold; the
            // test also drops NaN before any conversion to int.
            if (!(z0f >= -static_cast<float>(depth) && z0f + 1.0f < static_cast<float>(depth)))
                continue;
            const int z0 = static_cast<int>(z0f);
            const int z1 = z0 + 1;
            const float n = static_cast<float>(depth);
            const float t0 = (kz - static_cast<float>(z0) * dkVolume) / dkVolume;
            const float t1 = (kz - static_cast<float>(z1) * dkVolume) / dkVolume;
            float2 w0 = planeWeight(t0, n);
            float2 w1 = planeWeight(t1, n);
            if (std::fabs(zf - static_cast<float>(z0)) < 0.000001f)
                w0 = make_float2(n, 0.0f);
            if (std::fabs(zf - static_cast<float>(z1)) < 0.000001f)
                w1 = make_float2(n, 0.0f);
            const float gain = n / std::sqrt(w0.x * w0.x + w0.y * w0.y + w1.x * w1.x + w1.y * w1.y);
            const float jacobian =
                (((0.5f * std::fabs(kr * pCol - kc * pRow)) / km) / km) * g.mediumIndex * g.mediumIndex;
            const float2 u = batch.spectra[f][sample];
            const float2 v = make_float2(-jacobian * u.y, jacobian * u.x);
            const long long p0 = z0 < 0 ? z0 + depth : z0;
            const long long p1 = z1 < 0 ? z1 + depth : z1;
            float2& a = volumeSpectrum[(p0 * g.rows + vr) * g.cols + vc];
            float2& b = volumeSpectrum[(p1 * g.rows + vr) * g.cols + vc];
            const float2 add0 = cuCmulf(make_float2(gain * w0.x, gain * w0.y), v);
            const float2 add1 = cuCmulf(make_float2(gain * w1.x, gain * w1.y), v);
            a = cuCaddf(a, add0);
            b = cuCaddf(b, add1);
        }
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
    addFields(volumeSpectrum, {rytovSpectrum}, params, {illumination});
}

void ProcBackPropagate::applyFields(float2* volumeSpectrum, const std::vector<const float2*>& rytovSpectra,
                                    const ProcBackPropagateParams& params,
                                    const std::vector<std::array<double, 2>>& illuminations) const
{
    try {
        addFields(volumeSpectrum, rytovSpectra, params, illuminations);
    } catch (const zv::CudaException& e) {
        zv::algochain::logAndThrow<zv::algochain::ProcessingFatalError>(zv::algochain::PROC_FAILURE_SOURCE,
                                                                        zv::algochain::PROC_FAILURE_LINE, e.what());
    }
}

void ProcBackPropagate::addFields(float2* volumeSpectrum, const std::vector<const float2*>& rytovSpectra,
                                  const ProcBackPropagateParams& params,
                                  const std::vector<std::array<double, 2>>& illuminations) const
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

    const dim3 block(BLOCK, BLOCK);
    const dim3 grid((static_cast<unsigned>(fieldCols) + BLOCK - 1) / BLOCK,
                    (static_cast<unsigned>(fieldRows) + BLOCK - 1) / BLOCK);
    const auto launchBatch = [&](const FieldBatch& batch) {
        zv::gpu::launch(grid, block, BackPropagateFields{}, geometry, batch, volumeSpectrum);
        zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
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
