#pragma once

// Removes the apodized border of reconstructed volumes, and the same border from fluorescence
// and preview images, so that everything of one acquisition has one cropped lateral size.
// Immutable after construction: crop may run on several threads at once.

#include <framestore/FrameKinds.h>

#include <QImage>

#include <array>

namespace zv::framedata {

class FrameDataCropper
{
public:
    /// dims are the full volume's {depth, height, width}; ratio is the fraction of each
    /// lateral size removed on each side.
    FrameDataCropper(const std::array<int, 3>& dims, double ratio);

    /// {cropped width, cropped height}.
    std::array<int, 2> dimsAfterCrop() const;

    /// The input unchanged (a shared copy) when nothing is to be removed. Throws
    /// std::runtime_error "Cropping area falls out of the original data dimensions" when the
    /// crop area does not lie inside the frame or is empty. Volumes get the cropped data's
    /// minimum and maximum in their annotations.
    RIVol crop(const RIVol& volume) const;
    ImagRIVol crop(const ImagRIVol& volume) const;
    FluoImage crop(const FluoImage& image) const;
    QImage crop(const QImage& image) const;
    /// The cropped volumes' field on a fluorescence page whose pixel is not the volumes' voxel:
    /// voxelInPixels is a voxel's side in page pixels {x, y}; the page and the volumes are centred
    /// on the same point of the sample, each image's column c (c - columns / 2) pixels towards +x
    /// and row r (rows / 2 - 1 - r) towards +y. Each pixel of the result, of the cropped size, is
    /// the mean of the page over its voxel's area; where that area leaves the page, the mean of
    /// the part on it, and 0 for none. A voxel of one pixel on a page of the volumes' size is
    /// crop.
    FluoImage cropField(const FluoImage& image, const std::array<double, 2>& voxelInPixels) const;

private:
    bool removesNothing() const;
    void checkArea(int frameHeight, int frameWidth) const;

    std::array<int, 3> m_dims;
    double m_ratio;
    int m_offsetX;
    int m_offsetY;
    std::array<int, 2> m_cropped;
};

} // namespace zv::framedata
