#pragma once

// Fringe quality of one raw 8-bit hologram: the carrier wave of its spectrum, then one quality
// value per square tile, averaged with its spread, and the mean intensity. Three methods share
// this base, which owns the GPU buffers and does the carrier detection; everything per pixel
// runs on the GPU, only per-tile scalars come back.
//
// Threads: one thread at a time per estimator (runs reuse its GPU buffers); the work of a run is
// synchronous on the calling thread.

#include <cuda/Fft.h>
#include <cuda/VectorTypes.h>

#include <cstdint>
#include <memory>

namespace zv {

/// The method selector; the configuration words are "fourier", "minmax" and "histogram".
enum fringeQualityEstimator_t : int
{
    FOURIER = 0,
    MINMAX = 1,
    HISTOGRAM = 2,
};

/// The radius around the zero frequency that the carrier search leaves out by default, in steps
/// of the 1024 x 1024 hologram.
constexpr int DEFAULT_ZERO_ORDER_RADIUS = 32;

/// The zero order of a hologram of a configuration whose band pass (the object wave's disc
/// around the carrier) has that radius, in steps of the 1024 x 1024 hologram: the object wave's
/// own intensity lies within it. Cells in focus light it up under a tilted illumination, their
/// relief brighter there than the carrier at some angles, so the carrier is looked for outside
/// it; never less than the default.
int zeroOrderRadius(double bandPassRadius);

class FringeQualityEstimator
{
public:
    struct Result
    {
        /// Signed carrier frequency along the first and the second image dimension.
        std::int32_t carrierI = 0;
        std::int32_t carrierJ = 0;
        double quality = 0;
        double qualitySpread = 0;
        double intensity = 0;
        double intensitySpread = 0;
    };

    /// A hologram of rows lines of columns bytes, cut into tilesPerSide^2 tiles. A failed FFT
    /// plan is logged and the construction goes on: the first run then throws. Sizes that leave a
    /// tile without pixels throw zv::LogicError.
    FringeQualityEstimator(int rows, int columns, int tilesPerSide);
    virtual ~FringeQualityEstimator();
    FringeQualityEstimator(const FringeQualityEstimator&) = delete;
    FringeQualityEstimator& operator=(const FringeQualityEstimator&) = delete;

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    int tilesPerSide() const { return m_tilesPerSide; }

    /// The carrier is the brightest frequency outside this radius around the zero frequency (in
    /// steps of the 1024 x 1024 hologram, whatever the hologram's size); DEFAULT_ZERO_ORDER_RADIUS
    /// unless set. Set before the runs.
    void setZeroOrderRadius(int radius) { m_zeroOrderRadius = radius; }
    int zeroOrderRadius() const { return m_zeroOrderRadius; }

    /// Estimates on rows x columns bytes of host memory. A step that reports a failure is logged
    /// and leaves quality and intensity NaN, which never wins a search for the best quality.
    /// GPU failures leave as zv::CudaException.
    Result run(const unsigned char* hologram) const;

protected:
    /// The carrier detection alone (every method's first step); 0 on success.
    virtual int compute(const unsigned char* hologram, Result& result) const;

    int m_rows;
    int m_columns;
    int m_tilesPerSide;
    int m_zeroOrderRadius = DEFAULT_ZERO_ORDER_RADIUS;
    unsigned char* m_hologram = nullptr;
    float2* m_image = nullptr;
    float2* m_spectrum = nullptr;
    float2* m_maskedSpectrum = nullptr;
    cufftHandle m_plan = 0;
};

/// The estimator of a method, nullptr for a selector outside the table.
std::unique_ptr<FringeQualityEstimator> createFringeQualityEstimator(fringeQualityEstimator_t method, int rows,
                                                                     int columns, int tilesPerSide);

} // namespace zv
