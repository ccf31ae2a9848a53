#pragma once

// Finds the hardware-autofocus laser spot in one 8-bit image: smoothing, Otsu's threshold,
// the largest bright object, and a brightness-for-size test that rejects dim ghost spots.
// Pure functions; callable from any thread.

#include <framestore/FrameKinds.h>

#include <memory/ConstArray.h>

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace zv::framedata {

struct SpotCenter
{
    double x;        ///< column of the centroid (sub-pixel)
    double y;        ///< row of the centroid (sub-pixel)
    double diameter; ///< of the disc of the spot's area, in pixels
    double meanSpotIntensity;
    double intensityPercentile99; ///< NaN unless requested
};

struct SpotDetectionInfo
{
    double otsuThreshold;
    std::int32_t numberOfObjects; ///< bright connected objects, background excluded
};

/// blurSigma is {sigma x, sigma y}. A spot is accepted when its mean intensity is at least
/// m_i - (m_i / m_d) * diameter. An image that is uniform after smoothing has no object (Otsu
/// has no level to split it at). info (optional) is filled whatever the outcome. The mask is
/// 255 on the chosen object's pixels, also when it was rejected as too dim.
std::pair<std::optional<SpotCenter>, cv::Mat> detectLaserSpotAndMask(
    const memory::ConstArray<unsigned char, 2, 0>& image, const std::array<double, 2>& blurSigma, double m_d,
    double m_i, SpotDetectionInfo* info, bool computePercentile);

std::optional<SpotCenter> detectLaserSpot(const memory::ConstArray<unsigned char, 2, 0>& image,
                                          const std::array<double, 2>& blurSigma, double m_d, double m_i,
                                          SpotDetectionInfo* info, bool computePercentile);

/// The same over the frame's own buffer; std::logic_error "Empty arrays are not supported" for
/// a frame without elements.
std::optional<SpotCenter> detectLaserSpot(const HardwareAutofocus& frame, const std::array<double, 2>& blurSigma,
                                          double m_d, double m_i, SpotDetectionInfo* info, bool computePercentile);

} // namespace zv::framedata
