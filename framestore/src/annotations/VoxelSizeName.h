#pragma once

#include <properties/Quantity.h>

#include <string>

namespace zv::annotations::detail {

/// Voxel sizes are stored under one name only: logs and throws ValidationError for any other.
void checkVoxelSizeName(const std::string& name);
/// A voxel size made from values has no negative side and none that is not a number (0 stands
/// for a size not known yet): logs and throws ValidationError naming the side otherwise.
void checkVoxelSizeValues(const Distance& width, const Distance& height, const Distance& depth);

} // namespace zv::annotations::detail
