/*
 * Uploads a hologram, finds its carrier and rates the fringes of its n x n tiles by spectrum sums,
 * by a histogram of the filtered tile or by the tile's extremes. The init routines fill the
 * caller's pointers and plans, which the caller hands back for release. Detecting the carrier
 * comes first in each run, because it fills the bytes and the complex image that the evaluations
 * read. Each evaluation reduces a tile to one number, collects these on the host and returns their
 * mean and spread. Device scratch lives for a single call.
 */
#include "FringeQualityCuda.h"

#include "FringeQualityKernels.h"

#include <algochain/proc/cuda/CudaErrorCheck.h>
#include <algochain/proc/demodulation/ProcDetectCarrierWave.h>
#include <cuda/Launch.h>
#include <cuda/Runtime.h>
#include <logging/CLogger.h>

#include <thrust/execution_policy.h>
#include <thrust/extrema.h>
#include <thrust/functional.h>
#include <thrust/reduce.h>
#include <thrust/transform.h>
#include <thrust/transform_reduce.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {
namespace {

namespace fq = fringe_quality;

constexpr const char* SOURCE = "FringeQuality";

// The caller passes its own line, so a failure is reported at the GPU call and not at this helper.
void check(cudaError_t code, int line)
{
    errCheckFunc(code, SOURCE, line, true);
}

void checkFft(cufftResult code, int line)
{
    cufftErrCheckFunc(code, SOURCE, line, true);
}

/// Synchronises the device and checks both the synchronisation and the last error.
void syncAndCheck(int line)
{
    check(cudaDeviceSynchronize(), line);
    check(cudaGetLastError(), line);
}

/// Per-run device scratch: freed with a check on the normal path, quietly when a check throws.
template <class T>
class Scratch
{
public:
    Scratch(std::size_t count, int line)
    {
        check(cudaMalloc(reinterpret_cast<void**>(&m_data), count * sizeof(T)), line);
    }
    ~Scratch()
    {
        // The pointer is null after release(), so the normal path does not free twice. The last
        // argument is false here because a destructor may run while another exception unwinds the
        // stack, and a second throw would end the program.
        if (m_data != nullptr)
            errCheckFunc(cudaFree(m_data), SOURCE, __LINE__, false);
    }
    // A copy would hold the same device pointer and free it a second time.
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    T* get() const { return m_data; }
    /// Zeroes count elements: the parts of a tile that a rounded-down grid leaves out then count
    /// as 0 instead of whatever the memory held.
    void zero(std::size_t count, int line) const { check(cudaMemset(m_data, 0, count * sizeof(T)), line); }
    void release(int line)
    {
        // The member is cleared before the checked free: if that check throws, the destructor
        // finds null and leaves the block alone.
        T* data = m_data;
        m_data = nullptr;
        check(cudaFree(data), line);
    }

private:
    T* m_data = nullptr;
};

struct Geometry
{
    // Tile height and width in pixels, both rounded down.
    int h;
    int w;
    int n;
    std::int64_t N; // R * C / n^2: the per-tile scratch and the inverse transform's scale
    int T;
    /// Tiles stored one after the other are h * w apart (N when n divides R and C).
    std::int64_t stride() const { return std::int64_t(h) * w; }
};

Geometry geometry(int rows, int cols, int n)
{
    // N multiplies before it divides, in 64 bits, so it can exceed h * w. For 1000 x 1000 and n =
    // 3, h and w are 333 and h * w is 110889, while N is 1000000 / 9 = 111111. Scratch sized by N
    // therefore has room for a whole tile.
    return Geometry{rows / n, cols / n, n, std::int64_t(rows) * cols / (std::int64_t(n) * n), n * n};
}

/// Byte offset of tile (i, j) in the hologram.
std::int64_t tileOrigin(int rows, int cols, int n, int i, int j)
{
    // Each origin is scaled first and rounded down afterwards, so rounding does not add up from
    // tile to tile. For 1024 x 1024, n = 4 and tile (1, 2), this is 512 + 256 * 1024 = 262656.
    return std::int64_t(j) * cols / n + (std::int64_t(i) * rows / n) * cols;
}

void copyTile(const unsigned char* bytes, unsigned char* tile, int rows, int cols, const Geometry& g, int i, int j,
              int line)
{
    // The grid's x counts lines here, so h comes first. The source lines are cols bytes apart, and
    // in the copy they are w apart.
    gpu::launch(dim3(g.h / 8, g.w / 8), dim3(8, 8), fq::tilenData, bytes + tileOrigin(rows, cols, g.n, i, j), tile, g.w,
                cols);
    check(cudaDeviceSynchronize(), line);
    check(cudaGetLastError(), line);
}

/// Mean and population standard deviation (divisor T) in tile order.
void populationMoments(const std::vector<double>& values, double* mean, double* spread)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    // The divisor needs at least one value; the tile loops supply n * n of them.
    const double m = sum / double(values.size());
    double squares = 0;
    for (double v : values)
        squares += (v - m) * (v - m);
    *mean = m;
    *spread = std::sqrt(squares / double(values.size()));
}

/// Mean and sample standard deviation (divisor T - 1) relative to the mean.
void relativeSampleMoments(const std::vector<float>& values, double* mean, double* spread)
{
    double sum = 0;
    for (float v : values)
        sum += v;
    const double m = sum / double(values.size());
    double squares = 0;
    for (float v : values)
        squares += (v - m) * (v - m);
    *mean = m;
    *spread = std::sqrt(squares / double(values.size() - 1)) / m;
}

// Logs the FFT status and returns the -1 that the init routines pass on, so a failed plan is a
// status and not an exception.
int planError(const std::string& prefix, cufftResult status)
{
    cLogger::LogError(prefix + "could not initialize cufft plan, err=" + std::to_string(int(status)));
    return -1;
}

} // namespace

int FringeQualityCuda_init(int rows, int cols, int n, unsigned char** bytes, float2** image, float2** spectrum,
                           float2** masked, cufftHandle* plan)
{
    (void)n;
    cLogger::LogDebug("FringeQualityCuda_init: allocating buffers.");
    const std::size_t pixels = std::size_t(rows) * std::size_t(cols);
    check(cudaDeviceSynchronize(), __LINE__);
    check(cudaMalloc(reinterpret_cast<void**>(bytes), pixels), __LINE__);
    // Zeroed, so that lines and columns outside a rounded-down grid hold no stale memory.
    check(cudaMemset(*bytes, 0, pixels), __LINE__);
    check(cudaDeviceSynchronize(), __LINE__);
    // Three complex buffers of the full hologram size. They are also large enough for the tiled
    // layout, since T tiles of h * w values never exceed rows * cols.
    for (float2** buffer : {image, spectrum, masked}) {
        check(cudaMalloc(reinterpret_cast<void**>(buffer), pixels * sizeof(float2)), __LINE__);
        check(cudaMemset(*buffer, 0, pixels * sizeof(float2)), __LINE__);
        check(cudaDeviceSynchronize(), __LINE__);
    }
    const cufftResult status = cufftPlan2d(plan, rows, cols, CUFFT_C2C);
    // On failure the buffers stay allocated and the caller still owns them; they go back through
    // FringeQualityCuda_release.
    if (status != CUFFT_SUCCESS)
        return planError("FringeQualityCuda_init: ", status);
    cLogger::LogDebug("FringeQualityCuda_init: done.");
    return 0;
}

void FringeQualityCuda_release(unsigned char* bytes, float2* image, float2* spectrum, float2* masked, cufftHandle plan)
{
    if (bytes != nullptr)
        errCheckFunc(cudaFree(bytes), SOURCE, __LINE__, false);
    for (float2* buffer : {image, spectrum, masked})
        if (buffer != nullptr)
            errCheckFunc(cudaFree(buffer), SOURCE, __LINE__, false);
    // A handle of 0 is taken to mean that no plan was made.
    if (plan != 0)
        cufftErrCheckFunc(cufftDestroy(plan), SOURCE, __LINE__, false);
}

int FringeQualityCuda_initFourier(int rows, int cols, int n, float2** tiled, cufftHandle* plan)
{
    cLogger::LogDebug("FringeQualityCuda_init: allocating buffers.");
    const std::size_t pixels = std::size_t(rows) * std::size_t(cols);
    check(cudaMalloc(reinterpret_cast<void**>(tiled), pixels * sizeof(float2)), __LINE__);
    check(cudaMemset(*tiled, 0, pixels * sizeof(float2)), __LINE__);
    check(cudaDeviceSynchronize(), __LINE__);
    // One plan transforms all T tiles in a single call. Values within a tile are adjacent and
    // tiles start h * w apart, the same layout that tilenUp writes. For 1024 x 1024 and n = 4 that
    // is 16 transforms of 256 x 256, 65536 values apart.
    const Geometry g = geometry(rows, cols, n);
    int sizes[2] = {g.h, g.w};
    int embed[2] = {g.h, g.w};
    const cufftResult status =
        cufftPlanMany(plan, 2, sizes, embed, 1, int(g.stride()), embed, 1, int(g.stride()), CUFFT_C2C, g.T);
    if (status != CUFFT_SUCCESS)
        return planError("FringeQualityCuda_init: ", status);
    cLogger::LogDebug("FringeQualityCuda_init: done.");
    return 0;
}

void FringeQualityCuda_releaseFourier(float2* tiled, cufftHandle plan)
{
    if (tiled != nullptr)
        errCheckFunc(cudaFree(tiled), SOURCE, __LINE__, false);
    if (plan != 0)
        cufftErrCheckFunc(cufftDestroy(plan), SOURCE, __LINE__, false);
}

int FringeQualityCuda_initHistogram(int rows, int cols, int n, cufftHandle* plan)
{
    // The plan covers one tile and is used again for each tile, forward and inverse.
    const cufftResult status = cufftPlan2d(plan, rows / n, cols / n, CUFFT_C2C);
    if (status != CUFFT_SUCCESS)
        return planError("", status);
    return 0;
}

int FringeQualityCuda_detectCarrier(const unsigned char* hologram, int rows, int cols, int n, int zeroOrderRadius,
                                    unsigned char* bytes, float2* image, float2* spectrum, float2* masked,
                                    cufftHandle plan, int* carrierI, int* carrierJ)
{
    (void)n;
    (void)masked;
    check(cudaDeviceSynchronize(), __LINE__);
    check(cudaMemcpy(bytes, hologram, std::size_t(rows) * std::size_t(cols), cudaMemcpyHostToDevice), __LINE__);
    check(cudaDeviceSynchronize(), __LINE__);
    // Here x runs along a line, so cols comes first, the other way round from the tile copies.
    gpu::launch(dim3(cols / 8, rows / 8), dim3(8, 8), fq::convert, static_cast<const unsigned char*>(bytes), image,
                cols);
    syncAndCheck(__LINE__);
    // The transform writes to a separate buffer, so image still holds the hologram for the Fourier
    // evaluation.
    checkFft(cufftExecC2C(plan, image, spectrum, CUFFT_FORWARD), __LINE__);
    syncAndCheck(__LINE__);
    int carrier[2] = {0, 0};
    detect_carrier_wave(carrier, spectrum, rows, cols, zeroOrderRadius);
    *carrierI = carrier[0];
    *carrierJ = carrier[1];
    return 0;
}

int FringeQualityCuda_fourier(int rows, int cols, int n, float2* image, float2* spectrum, float2* tiled, float2* masked,
                              cufftHandle batchedPlan, double* intensity, double* intensitySpread, double* quality,
                              double* qualitySpread)
{
    const Geometry g = geometry(rows, cols, n);
    // The disk radius is an eighth of the tile height, rounded down: 32 for a height of 256. The
    // zero-frequency disk and the carrier disk share it.
    const int radius = int(float(g.h) * 0.125f);

    gpu::launch(dim3(cols / n, rows / n), dim3(n, n), fq::tilenUp, static_cast<const float2*>(image), tiled, rows, cols,
                n);
    syncAndCheck(__LINE__);
    // From here on spectrum holds the T tile spectra one after the other; the spectrum of the
    // whole hologram is overwritten.
    checkFft(cufftExecC2C(batchedPlan, tiled, spectrum, CUFFT_FORWARD), __LINE__);

    // The zero-frequency disk of every tile moves into masked.
    {
        // Index 0 is the zero frequency of a tile spectrum, so each tile gets 0 as its disk
        // centre. Taking this disk out of spectrum first matters: otherwise the strong zero order
        // could win the peak search below.
        const std::vector<int> zeros(std::size_t(g.T), 0);
        Scratch<int> centres(zeros.size(), __LINE__);
        check(cudaMemcpy(centres.get(), zeros.data(), zeros.size() * sizeof(int), cudaMemcpyHostToDevice), __LINE__);
        gpu::launch(dim3(cols / n, rows / n), dim3(n, n), fq::maskTiled, spectrum, masked, rows, cols, n, radius,
                    static_cast<const int*>(centres.get()));
        syncAndCheck(__LINE__);
        centres.release(__LINE__);
    }

    std::vector<float> reference(std::size_t(g.T));
    std::vector<float> carrier(std::size_t(g.T));
    Scratch<int> peakIndex(1, __LINE__);
    // A real image has a point-symmetric spectrum, so the carrier appears twice, at opposite
    // frequencies. Searching and summing only the first half of the lines picks one of the two.
    const std::int64_t half = std::int64_t(g.h) * g.w / 2;
    for (int t = 0; t < g.T; ++t) {
        float2* tile = spectrum + std::int64_t(t) * g.stride();
        const float2* copy = masked + std::int64_t(t) * g.stride();
        // The index is relative to the tile's start, because maskCarrierWave splits it into line
        // and position with the tile width. The search has to come before that mask, which clears
        // what lies outside the disk around the peak.
        const int peak = checkThrust(SOURCE, __LINE__, [&] {
            return int(thrust::max_element(thrust::device, tile, tile + half, fq::compare_cuComplex{}) - tile);
        });
        syncAndCheck(__LINE__);
        check(cudaMemcpy(peakIndex.get(), &peak, sizeof(int), cudaMemcpyHostToDevice), __LINE__);
        gpu::launch(dim3(g.w / 8, g.h / 8), dim3(8, 8), fq::maskCarrierWave, tile, g.h, g.w, radius,
                    static_cast<const int*>(peakIndex.get()));
        syncAndCheck(__LINE__);
        // Sum of magnitudes in the zero-order disk, the tile's brightness measure. The carrier sum
        // below covers the same half range, so their ratio compares like with like.
        reference[std::size_t(t)] = checkThrust(SOURCE, __LINE__, [&] {
            return thrust::transform_reduce(thrust::device, copy, copy + half, fq::abs_CuComplex{}, 0.0f,
                                            thrust::plus<float>());
        });
        syncAndCheck(__LINE__);
        carrier[std::size_t(t)] = checkThrust(SOURCE, __LINE__, [&] {
            return thrust::transform_reduce(thrust::device, tile, tile + half, fq::abs_CuComplex{}, 0.0f,
                                            thrust::plus<float>());
        });
        syncAndCheck(__LINE__);
    }
    peakIndex.release(__LINE__);

    // The Fourier intensity is a mean of magnitude sums, not a grey value, and its spread is
    // relative to that mean.
    relativeSampleMoments(reference, intensity, intensitySpread);
    // Per-tile quality M / L of the two float sums, in double precision.
    std::vector<double> ratios(std::size_t(g.T));
    double sum = 0;
    for (std::size_t t = 0; t < ratios.size(); ++t) {
        // A carrier sum of 30 over a zero-order sum of 100 gives this tile a quality of 0.3.
        ratios[t] = double(carrier[t]) / double(reference[t]);
        sum += ratios[t];
    }
    const double mean = sum / double(g.T);
    double squares = 0;
    for (double q : ratios)
        squares += (q - mean) * (q - mean);
    *quality = mean;
    *qualitySpread = std::sqrt(squares / double(g.T - 1)) / mean;
    return 0;
}

int FringeQualityCuda_meanIntensity(const unsigned char* bytes, int rows, int cols, int n, double* intensity,
                                    double* intensitySpread)
{
    const Geometry g = geometry(rows, cols, n);
    Scratch<unsigned char> tile(std::size_t(g.N), __LINE__);
    // Clearing once is enough, because copyTile writes the same positions for each tile.
    tile.zero(std::size_t(g.N), __LINE__);
    std::vector<double> means;
    means.reserve(std::size_t(g.T));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            copyTile(bytes, tile.get(), rows, cols, g, i, j, __LINE__);
            // The 64-bit start value and plus keep the sum from being taken in bytes, which would
            // wrap at 256.
            const std::int64_t sum = thrust::reduce(thrust::device, tile.get(), tile.get() + g.N, std::int64_t(0),
                                                    thrust::plus<std::int64_t>());
            // Divides by the exact tile area rows * cols / n^2, not by the rounded N. A sum of
            // 6553600 in a 1024 x 1024 hologram with n = 4 gives 100.
            means.push_back(double(sum) / rows / cols * double(n) * double(n));
        }
    tile.release(__LINE__);
    populationMoments(means, intensity, intensitySpread);
    return 0;
}

int FringeQualityCuda_histogram(const unsigned char* bytes, int rows, int cols, int n, double lowFraction,
                                double highFraction, cufftHandle tilePlan, double carrierJ, double carrierI,
                                double* quality, double* qualitySpread)
{
    const Geometry g = geometry(rows, cols, n);
    const double lowBound = FringeQualityCuda_histogramBound(rows, cols, n, lowFraction);
    const double highBound = FringeQualityCuda_histogramBound(rows, cols, n, highFraction);
    const int blocks = (g.h / 8) * (g.w / 8);
    Scratch<unsigned char> tile(std::size_t(g.N), __LINE__);
    Scratch<float2> field(std::size_t(g.N), __LINE__);
    Scratch<unsigned> partial(std::size_t(blocks) * 256, __LINE__);
    Scratch<unsigned> bins(256, __LINE__);
    std::array<unsigned, 256> host{};
    std::vector<double> qualities;
    qualities.reserve(std::size_t(g.T));
    // A tile is n times shorter than the hologram, so its frequency steps are n times coarser: a
    // carrier at 200 lies at 50 for n = 4. The quotient stays fractional, as maskTileHist compares
    // distances and needs no whole index.
    const float a = float(carrierJ / n);
    const float b = float(carrierI / n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The previous tile's filtered bytes are still there outside the grid.
            tile.zero(std::size_t(g.N), __LINE__);
            copyTile(bytes, tile.get(), rows, cols, g, i, j, __LINE__);
            thrust::transform(thrust::device, tile.get(), tile.get() + g.N, field.get(), fq::uchar_to_cuComplex{});
            checkFft(cufftExecC2C(tilePlan, field.get(), field.get(), CUFFT_FORWARD), __LINE__);
            check(cudaDeviceSynchronize(), __LINE__);
            gpu::launch(dim3(g.h / 8, g.w / 8), dim3(8, 8), fq::maskTileHist, field.get(), g.h, g.w, a, b, 8.0f);
            check(cudaDeviceSynchronize(), __LINE__);
            checkFft(cufftExecC2C(tilePlan, field.get(), field.get(), CUFFT_INVERSE), __LINE__);
            check(cudaDeviceSynchronize(), __LINE__);
            // A forward and an inverse transform together scale the values by the number of
            // points, hence the division by N. The filtered tile replaces the raw bytes in the
            // same scratch.
            thrust::transform(thrust::device, field.get(), field.get() + g.N, tile.get(),
                              fq::cuComplex_to_uchar{float(g.N)});
            // The partial kernel increments its counters, so they must start at 0 for each tile.
            // The bins need no clearing, since the accumulating kernel assigns them.
            check(cudaMemset(partial.get(), 0, std::size_t(blocks) * 256 * sizeof(unsigned)), __LINE__);
            gpu::launch(dim3(g.h / 8, g.w / 8), dim3(8, 8), fq::makeHistogramPartial,
                        static_cast<const unsigned char*>(tile.get()), g.w, g.h, partial.get());
            gpu::launch(dim3(g.h / 8, g.w / 8), dim3(8, 8), fq::makeHistogramAccum,
                        static_cast<const unsigned*>(partial.get()), blocks, bins.get());
            syncAndCheck(__LINE__);
            check(cudaMemcpy(host.data(), bins.get(), sizeof(host), cudaMemcpyDeviceToHost), __LINE__);
            // Turns the counts into a cumulative histogram, which the range search expects.
            for (std::size_t k = 1; k < host.size(); ++k)
                host[k] += host[k - 1];
            // With 65536 pixels per tile the bounds are 3276.8 and 62259.2 for fractions 0.05 and
            // 0.95. If the running count reaches them at bins 40 and 200, the quality is 160 /
            // 255, about 0.63.
            const auto [lo, hi] = FringeQualityCuda_histogramRange(host, lowBound, highBound);
            qualities.push_back(double(hi - lo) / 255.0);
        }
    bins.release(__LINE__);
    partial.release(__LINE__);
    field.release(__LINE__);
    tile.release(__LINE__);
    populationMoments(qualities, quality, qualitySpread);
    return 0;
}

int FringeQualityCuda_minMax(const unsigned char* bytes, int rows, int cols, int n, double* quality,
                             double* qualitySpread)
{
    const Geometry g = geometry(rows, cols, n);
    Scratch<unsigned char> tile(std::size_t(g.N), __LINE__);
    tile.zero(std::size_t(g.N), __LINE__);
    std::vector<double> qualities;
    qualities.reserve(std::size_t(g.T));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            copyTile(bytes, tile.get(), rows, cols, g, i, j, __LINE__);
            // The results are device positions, so each extreme is fetched with its own one-byte
            // copy.
            const auto found = thrust::minmax_element(thrust::device, tile.get(), tile.get() + g.N);
            unsigned char extremes[2] = {0, 0};
            check(cudaMemcpy(&extremes[0], found.first, 1, cudaMemcpyDeviceToHost), __LINE__);
            check(cudaMemcpy(&extremes[1], found.second, 1, cudaMemcpyDeviceToHost), __LINE__);
            const double mn = extremes[0];
            const double mx = extremes[1];
            // Contrast as difference over sum: extremes of 50 and 200 give 150 / 250 = 0.6. The
            // bytes were widened to double first, so the sum cannot overflow.
            qualities.push_back((mx - mn) / (mn + mx));
        }
    tile.release(__LINE__);
    populationMoments(qualities, quality, qualitySpread);
    return 0;
}

} // namespace zv
