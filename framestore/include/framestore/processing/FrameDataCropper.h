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
