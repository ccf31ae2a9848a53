/*
 * Builds complete test frames from literals in two steps: the record functions nest one shared
 * base record inside the RI and fluorescence records, and frameOf joins such a record with a copy
 * of an element vector. volumeValues computes the elements of a volume from a function, and
 * valuesOf flattens a frame back into a vector in storage order, so a test can compare input and
 * output element by element.
 */
#pragma once

// Frames of the display chains' tests, built from plain values: RI volumes and planes, their
// gradient pairs and fluorescence images, each with a complete record.

#include <framestore/FrameKinds.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/RIGradPlane.h>
#include <framestore/annotations/RIGradVol.h>
#include <framestore/annotations/RIPlane.h>
#include <framestore/annotations/RIVol.h>
#include <properties/Quantity.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace zv::test::frames {

inline annotations::Annotations baseRecord()
{
    return annotations::Annotations(std::chrono::duration<double>(12.5), annotations::Annotations().location(), 3, 7);
}

/// Voxel size in metres: width, height, depth.
inline annotations::RIVol riRecord(double width = 1e-7, double height = 1e-7, double depth = 2e-7, double minRI = 1.33,
                                   double maxRI = 1.40)
{
    return annotations::RIVol(annotations::RIVol::VoxelSize(Distance(width), Distance(height), Distance(depth)), 96,
                              "water", RIType(1.333), RIType(minRI), RIType(maxRI), false, false, 10, 50.0,
                              baseRecord());
}

inline annotations::RIGradVol gradRecord(double minGrad = 0.0, double maxGrad = 0.0,
                                         const annotations::RIVol& volume = riRecord())
{
    return annotations::RIGradVol(volume, minGrad, maxGrad, 0.0, 0.0);
}

inline FluoAnnotations fluoRecord()
{
    return FluoAnnotations(
        FluoParameters(FluoChannel::GFP, 1, std::chrono::milliseconds(20), 1, 50, DistanceMicrometres(0)),
        baseRecord());
}

// Copies the vector into an array that is then moved into the frame, so the vector need not
// outlive the call. The caller must pass as many elements as the product of dims, since nothing
// here compares the two: dims {2, 3, 4} need 24.
template <class Frame>
Frame frameOf(const typename Frame::Dimensions& dims, const std::vector<typename Frame::ElementType>& elements,
              const typename Frame::AnnotationsType& record)
{
    auto buffer = std::make_unique<typename Frame::ElementType[]>(elements.size());
    std::copy(elements.begin(), elements.end(), buffer.get());
    return Frame(dims, std::move(buffer), record);
}

/// A volume whose value at (z, y, x) is value(z, y, x).
template <class T>
std::vector<T> volumeValues(const std::array<int, 3>& dims, const std::function<T(int, int, int)>& value)
{
    std::vector<T> values;
    values.reserve(static_cast<std::size_t>(dims[0]) * dims[1] * dims[2]);
    // The innermost loop runs over x, so x varies fastest: with dims {2, 3, 4}, value(1, 2, 3)
    // lands at index 1 * 12 + 2 * 4 + 3 = 23, the last one.
    for (int z = 0; z < dims[0]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[2]; ++x)
                values.push_back(value(z, y, x));
    return values;
}

inline framedata::RIVol riVol(const std::array<int, 3>& dims, const std::vector<float>& values,
                              const annotations::RIVol& record = riRecord())
{
    return frameOf<framedata::RIVol>(dims, values, record);
}

inline framedata::FluoImage fluoImage(const std::array<int, 2>& dims, const std::vector<unsigned char>& pixels)
{
    return frameOf<framedata::FluoImage>(dims, pixels, fluoRecord());
}

template <class Frame>
std::vector<typename Frame::ElementType> valuesOf(const Frame& frame)
{
    // Starting from 1 lets the same loop serve images and volumes; a single extent of 0 makes n 0
    // and the result empty.
    std::size_t n = 1;
    for (int extent : frame.dims())
        n *= static_cast<std::size_t>(extent);
    return std::vector<typename Frame::ElementType>(frame.data(), frame.data() + n);
}

} // namespace zv::test::frames
