#pragma once

#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>
#include <properties/ValidationError.h>

#include <string>

namespace zv::annotations::detail {

/// Voxel sizes are stored under one name only; a group named otherwise is some other size.
inline void checkVoxelSizeName(const std::string& name)
{
    if (name != "voxel_size")
        framedata::logAndThrow<ValidationError>(ZV_HERE,
                                                "VoxelSize name should be \"voxel_size\", but instead got " + name);
}

} // namespace zv::annotations::detail
