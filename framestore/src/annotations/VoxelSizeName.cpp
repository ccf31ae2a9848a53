/*
 * Guards the name and sides of the two VoxelSize classes: a bad one is logged and thrown as a
 * ValidationError.
 */
#include "VoxelSizeName.h"

#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>
#include <properties/ValidationError.h>

#include <fmt/format.h>

#include <utility>

namespace zv::annotations::detail {

void checkVoxelSizeName(const std::string& name)
{
    if (name != "voxel_size")
        framedata::logAndThrow<ValidationError>(ZV_HERE,
                                                "VoxelSize name should be \"voxel_size\", but instead got " + name);
}

void checkVoxelSizeValues(const Distance& width, const Distance& height, const Distance& depth)
{
    // The pairs hold references, so no Distance is copied; the first bad side in this order is the
    // one reported.
    const std::pair<const char*, const Distance&> sides[] = {{"width", width}, {"height", height}, {"depth", depth}};
    for (const auto& [side, size] : sides) {
        // Written as a negated test so that NaN, for which >= is false, is refused too; a test for
        // size < 0.0 would let it through.
        if (!(size.count() >= 0.0))
            framedata::logAndThrow<ValidationError>(
                ZV_HERE,
                fmt::format("Value {} m is not a voxel size (a length of at least 0) for property voxel_size.{}",
                            size.count(), side));
    }
}

} // namespace zv::annotations::detail
