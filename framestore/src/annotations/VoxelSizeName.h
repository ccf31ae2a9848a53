#pragma once

#include <string>

namespace zv::annotations::detail {

/// Voxel sizes are stored under one name only: logs and throws ValidationError for any other.
void checkVoxelSizeName(const std::string& name);

} // namespace zv::annotations::detail
