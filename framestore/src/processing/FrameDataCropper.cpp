/*
 * Cuts a margin off the four sides of volumes and images. The constructor turns a ratio and the
 * frame's dimensions into whole-pixel offsets and a cropped size; the crop() overloads for volumes
 * and FluoImage then test that rectangle against the real data and copy it row by row into a new
 * buffer. cropField() serves images on another pixel grid and resamples them with area weights,
 * one axis after the other. Mind the array orders: volume dims are planes, height, width, while
 * the cropped size is width, height.
 */
#include "framestore/processing/FrameDataCropper.h"

#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace zv::framedata {
namespace {

const std::string OUTSIDE = "Cropping area falls out of the original data dimensions";

// The rectangle (offsetX, offsetY, width, height) of each of the frame's planes, plane after
// plane, in a new buffer.
template <typename T>
std::unique_ptr<T[]> cropPlanes(const T* source, int planes, int frameHeight, int frameWidth, int offsetX, int offsetY,
                                int width, int height)
{
    // Each factor is widened before multiplying: 50000 rows of 50000 samples are 2.5 billion, more
    // than a 32-bit int holds.
    const std::size_t planeIn = static_cast<std::size_t>(frameHeight) * static_cast<std::size_t>(frameWidth);
    const std::size_t planeOut = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    std::unique_ptr<T[]> target(new T[planeOut * static_cast<std::size_t>(planes)]);
    T* const out = target.get();
#pragma omp parallel for if (planes > 1)
    for (int z = 0; z < planes; ++z) {
        // First wanted sample of plane z. With a frame width of 10, offsetY 2 and offsetX 3, plane
        // 0 starts at sample 23.
        const T* in = source + static_cast<std::size_t>(z) * planeIn
                      + static_cast<std::size_t>(offsetY) * static_cast<std::size_t>(frameWidth)
                      + static_cast<std::size_t>(offsetX);
        T* plane = out + static_cast<std::size_t>(z) * planeOut;
        for (int y = 0; y < height; ++y)
            std::copy_n(in + static_cast<std::size_t>(y) * static_cast<std::size_t>(frameWidth), width,
                        plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    }
    return target;
}

/// The weights of the input samples of each output sample along one axis: output sample i covers
/// the input's coordinates first + i * step +- step / 2 (input sample k covers k +- 1/2), its
/// weights normalised over the part of that span inside the input; a span outside it has none.
struct AxisWeights
{
    // Index of the first input sample for each output; weights[i][k] belongs to input sample
    // begin[i] + k.
    std::vector<int> begin;
    std::vector<std::vector<float>> weights;
};

// With first 0.5 and step 2, output 0 spans -0.5 to 1.5, so samples 0 and 1 overlap it by 1 each
// and weigh 0.5 each. With first 0 the span is -1 to 1: sample 0 overlaps by 1, sample 1 by 0.5,
// and after normalising they weigh 2/3 and 1/3.
AxisWeights axisWeights(int outputs, int inputs, double first, double step)
{
    AxisWeights axis;
    axis.begin.resize(static_cast<std::size_t>(outputs));
    axis.weights.resize(static_cast<std::size_t>(outputs));
    for (int i = 0; i < outputs; ++i) {
        const double low = first + i * step - 0.5 * step;
        const double high = low + step;
        const int from = std::max(0, static_cast<int>(std::floor(low + 0.5)));
        const int to = std::min(inputs - 1, static_cast<int>(std::ceil(high - 0.5)));
        std::vector<float>& weights = axis.weights[static_cast<std::size_t>(i)];
        double total = 0.0;
        for (int k = from; k <= to; ++k) {
            const double overlap = std::min(high, k + 0.5) - std::max(low, k - 0.5);
            // A sample without overlap still gets an entry of 0, since weights are matched to
            // samples by position.
            weights.push_back(static_cast<float>(std::max(overlap, 0.0)));
            total += std::max(overlap, 0.0);
        }
        // Happens when the span misses the input; the empty list keeps the division below from
        // running with a total of 0.
        if (total <= 0.0)
            weights.clear();
        for (float& weight : weights)
            weight = static_cast<float>(weight / total);
        axis.begin[static_cast<std::size_t>(i)] = from;
    }
    return axis;
}

template <typename Volume>
Volume cropVolume(const Volume& volume, int offsetX, int offsetY, const std::array<int, 2>& cropped)
{
    const auto& dims = volume.dims();
    std::unique_ptr<float[]> buffer =
        cropPlanes(volume.data(), dims[0], dims[1], dims[2], offsetX, offsetY, cropped[0], cropped[1]);
    const std::size_t count =
        static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(cropped[0]) * static_cast<std::size_t>(cropped[1]);

    // The extremes may have lain in the removed margin, so minimum and maximum are taken anew from
    // the cropped samples; the rest of the record is kept.
    annotations::RIVol record(volume.annotations());
    // Without planes minmax_element would return the end pointer, which must not be dereferenced.
    if (count > 0) {
        const auto [lowest, highest] = std::minmax_element(buffer.get(), buffer.get() + count);
        record.minRIValue().setValue(RIType(*lowest));
        record.maxRIValue().setValue(RIType(*highest));
    }
    return Volume({dims[0], cropped[1], cropped[0]}, std::move(buffer), record);
}

} // namespace

// For dims {50, 200, 300} and ratio 0.1 the offsets are 30 and 20 and the cropped size is {240,
// 160}. m_cropped is computed from the offsets, so the class has to declare them before it.
// Unusable ratios are not refused here but when cropping.
FrameDataCropper::FrameDataCropper(const std::array<int, 3>& dims, double ratio)
    : m_dims(dims), m_ratio(ratio), m_offsetX(static_cast<int>(std::round(dims[2] * ratio))),
      m_offsetY(static_cast<int>(std::round(dims[1] * ratio))), m_cropped{dims[2] - 2 * m_offsetX,
                                                                          dims[1] - 2 * m_offsetY}
{
}

std::array<int, 2> FrameDataCropper::dimsAfterCrop() const
{
    return m_cropped;
}

bool FrameDataCropper::removesNothing() const
{
    // Goes by the rounded offsets: a ratio of 0.1 on 4 by 4 pixels gives 0.4, rounded to 0, and
    // crop() on a volume or FluoImage then returns its input without checking the area.
    return m_offsetX == 0 && m_offsetY == 0;
}

void FrameDataCropper::checkArea(int frameHeight, int frameWidth) const
{
    // A ratio of one half or more leaves no area at all; refused like an area outside the frame.
    if (m_offsetX < 0 || m_offsetY < 0 || m_cropped[0] <= 0 || m_cropped[1] <= 0
        || m_offsetX + m_cropped[0] > frameWidth || m_offsetY + m_cropped[1] > frameHeight)
        logAndThrow<std::runtime_error>(ZV_HERE, OUTSIDE);
}

RIVol FrameDataCropper::crop(const RIVol& volume) const
{
    if (removesNothing())
        return volume;
    checkArea(volume.dims()[1], volume.dims()[2]);
    return cropVolume(volume, m_offsetX, m_offsetY, m_cropped);
}

ImagRIVol FrameDataCropper::crop(const ImagRIVol& volume) const
{
    if (removesNothing())
        return volume;
    checkArea(volume.dims()[1], volume.dims()[2]);
    return cropVolume(volume, m_offsetX, m_offsetY, m_cropped);
}

FluoImage FrameDataCropper::crop(const FluoImage& image) const
{
    if (removesNothing())
        return image;
    const auto& dims = image.dims();
    checkArea(dims[0], dims[1]);
    std::unique_ptr<unsigned char[]> buffer =
        cropPlanes(image.data(), 1, dims[0], dims[1], m_offsetX, m_offsetY, m_cropped[0], m_cropped[1]);
    return FluoImage({m_cropped[1], m_cropped[0]}, std::move(buffer), image.annotations());
}

FluoImage FrameDataCropper::cropField(const FluoImage& image, const std::array<double, 2>& voxelInPixels) const
{
    const auto& dims = image.dims();
    if (voxelInPixels[0] == 1.0 && voxelInPixels[1] == 1.0 && dims[0] == m_dims[1] && dims[1] == m_dims[2])
        return crop(image);
    // Unlike crop(), a page smaller than the cropped area is accepted; output pixels it does not
    // cover become 0. The negated comparisons also refuse NaN.
    if (m_offsetX < 0 || m_offsetY < 0 || m_cropped[0] <= 0 || m_cropped[1] <= 0 || !(voxelInPixels[0] > 0.0)
        || !(voxelInPixels[1] > 0.0) || !std::isfinite(voxelInPixels[0]) || !std::isfinite(voxelInPixels[1]))
        logAndThrow<std::runtime_error>(ZV_HERE, OUTSIDE);
    const int rows = dims[0];
    const int columns = dims[1];
    // Cropped column j lies (j + offsetX - width / 2) voxels towards +x from the centre, page column
    // c (c - columns / 2) pixels; cropped row i lies (height / 2 - 1 - i - offsetY) voxels towards
    // +y, page row r (rows / 2 - 1 - r) pixels.
    const double stepX = voxelInPixels[0];
    const double stepY = voxelInPixels[1];
    // Integer halves match the centre convention above. With 600 columns, a frame width of 300,
    // offsetX 30 and stepX 2, this is 300 + (30 - 150) * 2 = 60.
    const double firstColumn = columns / 2 + (m_offsetX - m_dims[2] / 2) * stepX;
    const double firstRow = (rows / 2 - 1) - (m_dims[1] / 2 - 1 - m_offsetY) * stepY;
    const AxisWeights across = axisWeights(m_cropped[0], columns, firstColumn, stepX);
    const AxisWeights down = axisWeights(m_cropped[1], rows, firstRow, stepY);

    const std::size_t width = static_cast<std::size_t>(m_cropped[0]);
    const std::size_t height = static_cast<std::size_t>(m_cropped[1]);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[width * height]);
    const unsigned char* in = image.data();
    // Per output row, the page's rows it covers weighed into one line, then that line's columns.
    std::vector<float> lines(height * static_cast<std::size_t>(columns), 0.0f);
#pragma omp parallel for if (height * width > 65536)
    for (int i = 0; i < m_cropped[1]; ++i) {
        // Each iteration has a line and an output row of its own, so the threads write to separate
        // memory.
        float* line = lines.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(columns);
        const std::vector<float>& rowWeights = down.weights[static_cast<std::size_t>(i)];
        const int firstInput = down.begin[static_cast<std::size_t>(i)];
        for (std::size_t k = 0; k < rowWeights.size(); ++k) {
            const unsigned char* source =
                in + static_cast<std::size_t>(firstInput + static_cast<int>(k)) * static_cast<std::size_t>(columns);
            for (int c = 0; c < columns; ++c)
                line[c] += rowWeights[k] * static_cast<float>(source[c]);
        }
        unsigned char* out = buffer.get() + static_cast<std::size_t>(i) * width;
        for (std::size_t j = 0; j < width; ++j) {
            const std::vector<float>& columnWeights = across.weights[j];
            const int from = across.begin[j];
            float value = 0.0f;
            for (std::size_t k = 0; k < columnWeights.size(); ++k)
                value += columnWeights[k] * line[static_cast<std::size_t>(from) + k];
            // Rounded before the cast, which would cut 254.9 down to 254; the clamp keeps float
            // error from leaving 0 to 255. A pixel without weights ends as 0.
            out[j] = static_cast<unsigned char>(std::clamp(std::lround(value), 0L, 255L));
        }
    }
    return FluoImage({m_cropped[1], m_cropped[0]}, std::move(buffer), image.annotations());
}

QImage FrameDataCropper::crop(const QImage& image) const
{
    // No test against the image's size: QImage::copy() returns the requested size and fills parts
    // beyond the image with 0 pixels.
    if (m_cropped[0] <= 0 || m_cropped[1] <= 0)
        logAndThrow<std::runtime_error>(ZV_HERE, OUTSIDE);
    return image.copy(m_offsetX, m_offsetY, m_cropped[0], m_cropped[1]);
}

} // namespace zv::framedata
