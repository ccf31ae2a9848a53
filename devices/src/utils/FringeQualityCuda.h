#pragma once

// The GPU side of the fringe-quality estimators: the buffers and FFT plans of one estimator, the
// carrier detection and the four evaluation steps. Statuses: 0 on success, -1 for an FFT plan that
// could not be made (logged; the first run then fails in the FFT check). Every other GPU failure
// is thrown by the algorithm library's checks. All work is synchronous on the calling thread's
// default stream; the routines of one estimator share its buffers, so one thread at a time.
//
// R x C is the hologram (R lines of C bytes), n the tiles per side, h = R / n, w = C / n.

#include <cuda/Fft.h>
#include <cuda/VectorTypes.h>

#include <array>
#include <utility>

namespace zv {

/// The count of values of one tile at or below a histogram bound: rows * fraction * columns / n^2.
inline double FringeQualityCuda_histogramBound(int rows, int cols, int n, double fraction)
{
    return rows * fraction * cols / n / n;
}

/// (lo, hi): the first bins of the cumulative histogram that reach the low and the high bound;
/// 0 and 255 when none does.
inline std::pair<int, int> FringeQualityCuda_histogramRange(const std::array<unsigned, 256>& cumulative,
                                                            double lowBound, double highBound)
{
    int lo = -1;
    int hi = -1;
    for (int k = 0; k < 256; ++k) {
        if (lo < 0 && double(cumulative[std::size_t(k)]) >= lowBound)
            lo = k;
        if (hi < 0 && double(cumulative[std::size_t(k)]) >= highBound)
            hi = k;
    }
    return {lo < 0 ? 0 : lo, hi < 0 ? 255 : hi};
}

int FringeQualityCuda_init(int rows, int cols, int n, unsigned char** bytes, float2** image, float2** spectrum,
                           float2** masked, cufftHandle* plan);
void FringeQualityCuda_release(unsigned char* bytes, float2* image, float2* spectrum, float2* masked, cufftHandle plan);
int FringeQualityCuda_initFourier(int rows, int cols, int n, float2** tiled, cufftHandle* plan);
void FringeQualityCuda_releaseFourier(float2* tiled, cufftHandle plan);
int FringeQualityCuda_initHistogram(int rows, int cols, int n, cufftHandle* plan);

/// Uploads the hologram into bytes, transforms it into spectrum and finds its carrier outside the
/// zero order's radius (steps of the 1024 x 1024 hologram).
int FringeQualityCuda_detectCarrier(const unsigned char* hologram, int rows, int cols, int n, int zeroOrderRadius,
                                    unsigned char* bytes, float2* image, float2* spectrum, float2* masked,
                                    cufftHandle plan, int* carrierI, int* carrierJ);
/// Reads image as detectCarrier left it; overwrites spectrum, tiled and masked.
int FringeQualityCuda_fourier(int rows, int cols, int n, float2* image, float2* spectrum, float2* tiled, float2* masked,
                              cufftHandle batchedPlan, double* intensity, double* intensitySpread, double* quality,
                              double* qualitySpread);
/// The evaluations below read the hologram from bytes as detectCarrier left it.
int FringeQualityCuda_meanIntensity(const unsigned char* bytes, int rows, int cols, int n, double* intensity,
                                    double* intensitySpread);
int FringeQualityCuda_histogram(const unsigned char* bytes, int rows, int cols, int n, double lowFraction,
                                double highFraction, cufftHandle tilePlan, double carrierJ, double carrierI,
                                double* quality, double* qualitySpread);
int FringeQualityCuda_minMax(const unsigned char* bytes, int rows, int cols, int n, double* quality,
                             double* qualitySpread);

} // namespace zv
