#include "devices/utils/FringeQualityEstimator.h"

#include "devices/utils/FringeQualityFourierBased.h"
#include "devices/utils/FringeQualityHistogramBased.h"
#include "devices/utils/FringeQualityMinMaxBased.h"
#include "devices/LogAndThrow.h"
#include "utils/FringeQualityCuda.h"

#include <cuda/ScopedSerialExecution.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace zv {

namespace {

constexpr std::int64_t SERIAL_ESTIMATE_PIXELS = 512 * 512;

} // namespace

int zeroOrderRadius(double bandPassRadius)
{
    // A NaN or a radius below the default leaves the default.
    if (!(bandPassRadius > DEFAULT_ZERO_ORDER_RADIUS))
        return DEFAULT_ZERO_ORDER_RADIUS;
    return static_cast<int>(std::lround(std::min(bandPassRadius, 1024.0)));
}

FringeQualityEstimator::FringeQualityEstimator(int rows, int columns, int tilesPerSide)
    : m_rows(rows), m_columns(columns), m_tilesPerSide(tilesPerSide)
{
    // The tile arithmetic divides by the tile count and the tile sizes.
    if (rows <= 0 || columns <= 0 || tilesPerSide <= 0 || rows < tilesPerSide || columns < tilesPerSide)
        devices::logAndThrow<LogicError>(ZV_HERE, "Fringe quality estimation needs at least one pixel per tile (rows="
                                                      + std::to_string(rows) + ", columns=" + std::to_string(columns)
                                                      + ", tilesPerSide=" + std::to_string(tilesPerSide) + ")");
    // A failed plan is logged there; the first run fails in the FFT check.
    FringeQualityCuda_init(m_rows, m_columns, m_tilesPerSide, &m_hologram, &m_image, &m_spectrum, &m_maskedSpectrum,
                           &m_plan);
}

FringeQualityEstimator::~FringeQualityEstimator()
{
    FringeQualityCuda_release(m_hologram, m_image, m_spectrum, m_maskedSpectrum, m_plan);
}

FringeQualityEstimator::Result FringeQualityEstimator::run(const unsigned char* hologram) const
{
    // A small hologram's estimate is a few milliseconds on one thread. Its many small passes
    // spread over every core only add thread wake-ups, and on a busy workstation each wake-up
    // waits for a time slice: a frame then took a quarter of a second to seconds, while the arm
    // and the camera go on at their own pace.
    std::optional<gpu::ScopedSerialExecution> serial;
    if (std::int64_t(m_rows) * m_columns <= SERIAL_ESTIMATE_PIXELS)
        serial.emplace();
    Result result;
    const int status = compute(hologram, result);
    if (status != 0) {
        // A reading of 0 would look like a real, poor quality; NaN is never taken for the best.
        logger::getLogger("Devices")->error("{}:{} Fringe quality estimation failed with status {}", "FringeQuality",
                                            __LINE__, status);
        result.quality = std::numeric_limits<double>::quiet_NaN();
        result.intensity = std::numeric_limits<double>::quiet_NaN();
    }
    return result;
}

int FringeQualityEstimator::compute(const unsigned char* hologram, Result& result) const
{
    int carrierI = 0;
    int carrierJ = 0;
    const int status =
        FringeQualityCuda_detectCarrier(hologram, m_rows, m_columns, m_tilesPerSide, m_zeroOrderRadius, m_hologram,
                                        m_image, m_spectrum, m_maskedSpectrum, m_plan, &carrierI, &carrierJ);
    if (status != 0) {
        logger::getLogger("Devices")->error("{}:{} Could not execute the carrier wave detection.", "FringeQuality",
                                            __LINE__);
        return status;
    }
    result.carrierI = carrierI;
    result.carrierJ = carrierJ;
    return 0;
}

std::unique_ptr<FringeQualityEstimator> createFringeQualityEstimator(fringeQualityEstimator_t method, int rows,
                                                                     int columns, int tilesPerSide)
{
    switch (method) {
    case FOURIER:
        return std::make_unique<FringeQualityFourierBased>(rows, columns, tilesPerSide);
    case MINMAX:
        return std::make_unique<FringeQualityMinMaxBased>(rows, columns, tilesPerSide);
    case HISTOGRAM:
        return std::make_unique<FringeQualityHistogramBased>(rows, columns, tilesPerSide);
    }
    return nullptr;
}

} // namespace zv
