#include "VoxelSizeName.h"

#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>
#include <properties/ValidationError.h>

namespace zv::annotations::detail {

void checkVoxelSizeName(const std::string& name)
{
    if (name != "voxel_size")
        framedata::logAndThrow<ValidationError>(ZV_HERE,
                                                "VoxelSize name should be \"voxel_size\", but instead got " + name);
}

} // namespace zv::annotations::detail
