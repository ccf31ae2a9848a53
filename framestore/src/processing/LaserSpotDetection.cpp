/*
 * Finds the largest bright object in an 8-bit image and decides whether it is a laser spot or a
 * ghost. The image is blurred, split by an Otsu threshold and labelled; the object with the
 * largest area is then measured on the unblurred pixels. It is accepted if its mean intensity
 * reaches a limit that falls as its diameter grows. The detectLaserSpot overloads end in
 * detectLaserSpotAndMask, which also returns the mask of the chosen object, even when that object
 * is rejected.
 */
#include "framestore/processing/LaserSpotDetection.h"

#include "processing/GaussianKernelSize.h"

#include <logging/Logger.h>
#include <memory/UnmanagedConstArray.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zv::framedata {
namespace {

// The values must be sorted in ascending order. The result is interpolated between neighbours: for
// {10, 20, 30} and p = 99 the position is 1.98, which gives 20 + 10 * 0.98 = 29.8. An empty list
// gives NaN.
double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return std::numeric_limits<double>::quiet_NaN();
    if (p >= 100.0 || sorted.size() == 1)
        return p >= 100.0 ? sorted.back() : sorted.front();
    const double position = static_cast<double>(sorted.size() - 1) * p / 100.0;
    const auto i = static_cast<std::size_t>(position);
    // Keeps the read of the next element inside the list if rounding puts the position on the last
    // one.
    if (i + 1 >= sorted.size())
        return sorted.back();
    return sorted[i] + (sorted[i + 1] - sorted[i]) * (position - static_cast<double>(i));
}

// The area only sizes the reservation; the mask decides which pixels count and must have the
// image's size. An all-zero mask leaves no values and so gives NaN.
double percentileUnderMask(const cv::Mat& image, const cv::Mat& mask, int area)
{
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>(std::max(area, 0)));
    for (int row = 0; row < image.rows; ++row) {
        const auto* pixels = image.ptr<unsigned char>(row);
        const auto* inMask = mask.ptr<unsigned char>(row);
        for (int column = 0; column < image.cols; ++column) {
            if (inMask[column] != 0)
                values.push_back(pixels[column]);
        }
    }
    std::sort(values.begin(), values.end());
    return percentile(values, 99.0);
}

} // namespace

std::pair<std::optional<SpotCenter>, cv::Mat> detectLaserSpotAndMask(
    const memory::ConstArray<unsigned char, 2, 0>& image, const std::array<double, 2>& blurSigma, double m_d,
    double m_i, SpotDetectionInfo* info, bool computePercentile)
{
    if (image.data() == nullptr || image.count() == 0)
        throw std::logic_error("Empty arrays are not supported");

    const auto& shape = image.shape();
    // The const_cast only satisfies the cv::Mat constructor; the clone has its own pixels, so
    // later steps do not touch the caller's data. No row step is passed, so the rows must lie next
    // to each other in memory.
    const cv::Mat original = cv::Mat(static_cast<int>(shape[0]), static_cast<int>(shape[1]), CV_8UC1,
                                     const_cast<unsigned char*>(image.data()))
                                 .clone();

    cv::Mat smoothed;
    // Reflect including the edge pixel (BORDER_REFLECT), not OpenCV's default border.
    cv::GaussianBlur(original, smoothed,
                     cv::Size(detail::gaussianKernelSize(blurSigma[0]), detail::gaussianKernelSize(blurSigma[1])),
                     blurSigma[0], blurSigma[1], cv::BORDER_REFLECT);

    cv::Mat binary;
    // With THRESH_OTSU the 0 passed as threshold is ignored, and the level that OpenCV computes is
    // returned.
    const double threshold = cv::threshold(smoothed, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // One grey level has no split: Otsu then answers 0 and would make any non-black image one
    // object. A uniform image holds no spot.
    double lowest = 0;
    double highest = 0;
    cv::minMaxLoc(smoothed, &lowest, &highest);
    if (lowest == highest)
        binary.setTo(0);

    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int labelCount = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
    // Label 0 is the background, so it is not counted here and the search for the largest object
    // starts at 1.
    const int objects = labelCount - 1;
    // Filled before the accept decision, so the caller gets these figures even when no spot is
    // returned.
    if (info != nullptr) {
        info->otsuThreshold = threshold;
        info->numberOfObjects = objects;
    }

    // Ties keep the lower label, the object met first in row-major order.
    int chosen = -1;
    int chosenArea = 0;
    for (int label = 1; label < labelCount; ++label) {
        const int area = stats.at<int>(label, cv::CC_STAT_AREA);
        if (chosen < 0 || area > chosenArea) {
            chosen = label;
            chosenArea = area;
        }
    }

    const auto log = logger::getLogger("FrameStore");
    log->trace("{}:{} Found {} objects with Otsu threshold={}", ZV_HERE, objects, threshold);

    cv::Mat mask;
    // Without an object, chosen is -1, which no label equals, so the mask is all zero and the
    // percentile is NaN.
    cv::compare(labels, cv::Scalar(chosen), mask, cv::CMP_EQ);
    const double mean = chosen < 0 ? 0.0 : cv::mean(original, mask)[0];
    // Diameter of the circle with the same area: 100 pixels give 2 * sqrt(100 / pi), about 11.3.
    const double diameter = chosen < 0 ? 0.0 : 2.0 * std::sqrt(static_cast<double>(chosenArea) / std::numbers::pi);
    const double percentile99 =
        computePercentile ? percentileUnderMask(original, mask, chosenArea) : std::numeric_limits<double>::quiet_NaN();

    // A straight line from m_i at diameter 0 down to 0 at diameter m_d. With m_i = 100 and m_d =
    // 50, an object of diameter 20 needs a mean of at least 60, and one of diameter 50 or more
    // passes at any mean.
    const double criterion = m_i - (m_i / m_d) * diameter;
    if (chosen >= 0) {
        log->debug("{}:{} Object detected: diameter={} meanSpotIntensity={}, ghost criterion={}", ZV_HERE, diameter,
                   mean, criterion);
    }
    // A NaN criterion compares false and so accepts.
    if (chosen >= 0 && !(criterion > mean)) {
        // Column 0 of the centroids is x, the image column, and column 1 is y, the row. They come
        // from the binary image, so pixel brightness does not weight the centre.
        const double x = centroids.at<double>(chosen, 0);
        const double y = centroids.at<double>(chosen, 1);
        log->debug("{}:{} Spot detected: center=({}, {}) diameter={} meanSpotIntensity={}", ZV_HERE, x, y, diameter,
                   mean);
        return {SpotCenter{x, y, diameter, mean, percentile99}, mask};
    }

    log->debug("{}:{} No spot detected: #of objects {}, meanSpotIntensity {} < criterion {}, with criterion = "
               "-m_i/m_d * diameter + m_i. Considering m_i={}, m_d={} and diameter={}",
               ZV_HERE, objects, mean, criterion, m_i, m_d, diameter);
    return {std::nullopt, mask};
}

std::optional<SpotCenter> detectLaserSpot(const memory::ConstArray<unsigned char, 2, 0>& image,
                                          const std::array<double, 2>& blurSigma, double m_d, double m_i,
                                          SpotDetectionInfo* info, bool computePercentile)
{
    return detectLaserSpotAndMask(image, blurSigma, m_d, m_i, info, computePercentile).first;
}

std::optional<SpotCenter> detectLaserSpot(const HardwareAutofocus& frame, const std::array<double, 2>& blurSigma,
                                          double m_d, double m_i, SpotDetectionInfo* info, bool computePercentile)
{
    const auto& dims = frame.dims();
    // Negative sizes must be refused before the casts, which would turn them into huge unsigned
    // ones. A size of zero passes here and is refused by the count check in
    // detectLaserSpotAndMask.
    if (dims[0] < 0 || dims[1] < 0)
        throw std::logic_error("Empty arrays are not supported");
    const memory::UnmanagedConstArray<unsigned char, 2, 0> image(
        {static_cast<std::size_t>(dims[0]), static_cast<std::size_t>(dims[1])}, frame.data());
    return detectLaserSpot(image, blurSigma, m_d, m_i, info, computePercentile);
}

} // namespace zv::framedata
