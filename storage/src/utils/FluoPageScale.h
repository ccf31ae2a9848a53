#pragma once

// The volume's voxel in pixels of a fluorescence page: what maps the page onto the volume's field.
// Only the acquiring configuration knows it (the page's binning against the holograms' pixel), so
// each page is stamped with it as it is stored ("voxel_in_page_pixels", x and y, in its record);
// a page stored without it (an older archive) has none.

#include <framestore/FrameKinds.h>

#include <array>
#include <optional>

namespace zv::storage {

/// A copy of the page (sharing its pixels) whose record holds the stamp; a stamp it had is replaced.
framedata::FluoImage withVoxelInPagePixels(const framedata::FluoImage& page, const std::array<double, 2>& voxel);
/// The page's stamp, when it has one that reads as two numbers from 1e-6 to 65536.
std::optional<std::array<double, 2>> voxelInPagePixels(const framedata::FluoImage& page);

} // namespace zv::storage
