/*
 * Reduces a volume to a plane holding, for each pixel, the largest value over a range of slices.
 * The range comes from the settings as slice numbers counted from the middle, both ends included,
 * and is converted to positions in the volume's data. The plane's annotations start from those of
 * the volume, with the minimum and maximum replaced by those of the projection.
 */
#include "framestore/processing/VolumeReducerMaxProj.h"

#include "framestore/LogAndThrow.h"
#include "framestore/processing/FrameDataUtils.h"

#include <logging/Logger.h>
#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>
#include <zvmath/MaxProj.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cstddef>

namespace zv::framedata {

RIPlane VolumeReducerMaxProj::process(const RIVol& volume, const MipSettings& settings) const
{
    const auto& dims = volume.dims();
    if (dims[0] < 1)
        logAndThrow<OutOfRange>(ZV_HERE, "Cannot compute Max Proj on empty volume");

    const int lower = settings.lowerBound().value();
    const int upper = settings.upperBound().value();
    // Must come before the slice count is computed, as last - first + 1 is unsigned and would wrap
    // for a reversed range.
    if (lower > upper)
        logAndThrow<InvalidArgument>(ZV_HERE, "MIP settings: lower bound > higher bound");

    const auto depth = static_cast<std::size_t>(dims[0]);
    // With depth 5, bounds -1 and 1 give slices 1 to 3, so three slices are projected. A bound
    // outside the volume throws OutOfRange.
    const std::size_t first = utils::convertCenterBasedSliceIndexToZeroBased(lower, depth);
    const std::size_t last = utils::convertCenterBasedSliceIndexToZeroBased(upper, depth);

    const auto height = static_cast<std::size_t>(dims[1]);
    const auto width = static_cast<std::size_t>(dims[2]);
    const memory::UnmanagedConstArray<float, 3, 0> slices({last - first + 1, height, width},
                                                          volume.data() + first * height * width);
    std::unique_ptr<float[]> buffer(new float[height * width]);
    memory::UnmanagedArray<float, 2, 0> projection({height, width}, buffer.get());
    math::computeMaxProj<0>(slices, projection);

    // The record slice(0) would carry, without copying the slice's elements.
    annotations::RIPlane record(volume.annotations(), 0);
    // Read before the buffer is moved into the plane, because the pointer is null afterwards.
    const auto [lowest, highest] = std::minmax_element(buffer.get(), buffer.get() + height * width);
    record.minRIValue().setValue(RIType(*lowest));
    record.maxRIValue().setValue(RIType(*highest));
    return RIPlane({dims[1], dims[2]}, std::move(buffer), record);
}

} // namespace zv::framedata
