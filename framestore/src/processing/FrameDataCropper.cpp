#include "framestore/processing/FrameDataCropper.h"

#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>

namespace zv::framedata {
namespace {

const std::string OUTSIDE = "Cropping area falls out of the original data dimensions";

// The rectangle (offsetX, offsetY, width, height) of each of the frame's planes, plane after
// plane, in a new buffer.
template <typename T>
std::unique_ptr<T[]> cropPlanes(const T* source, int planes, int frameHeight, int frameWidth, int offsetX, int offsetY,
                                int width, int height)
{
    const std::size_t planeIn = static_cast<std::size_t>(frameHeight) * static_cast<std::size_t>(frameWidth);
    const std::size_t planeOut = static_cast<std::size_t>(height) * static_cast<std::size_t>(width);
    std::unique_ptr<T[]> target(new T[planeOut * static_cast<std::size_t>(planes)]);
    T* const out = target.get();
#pragma omp parallel for if (planes > 1)
    for (int z = 0; z < planes; ++z) {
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

template <typename Volume>
Volume cropVolume(const Volume& volume, int offsetX, int offsetY, const std::array<int, 2>& cropped)
{
    const auto& dims = volume.dims();
    std::unique_ptr<float[]> buffer =
        cropPlanes(volume.data(), dims[0], dims[1], dims[2], offsetX, offsetY, cropped[0], cropped[1]);
    const std::size_t count =
        static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(cropped[0]) * static_cast<std::size_t>(cropped[1]);

    annotations::RIVol record(volume.annotations());
    if (count > 0) {
        const auto [lowest, highest] = std::minmax_element(buffer.get(), buffer.get() + count);
        record.minRIValue().setValue(RIType(*lowest));
        record.maxRIValue().setValue(RIType(*highest));
    }
    return Volume({dims[0], cropped[1], cropped[0]}, std::move(buffer), record);
}

} // namespace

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

QImage FrameDataCropper::crop(const QImage& image) const
{
    if (m_cropped[0] <= 0 || m_cropped[1] <= 0)
        logAndThrow<std::runtime_error>(ZV_HERE, OUTSIDE);
    return image.copy(m_offsetX, m_offsetY, m_cropped[0], m_cropped[1]);
}

} // namespace zv::framedata
