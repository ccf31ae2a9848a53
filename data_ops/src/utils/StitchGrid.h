#pragma once

// What both stitchers check and decide before they touch a pixel: the tile count against the grid
// scan, equal tile sizes, and which grid cell each tile fills. Any thread.

#include <definitions/acquisition/GridScan.h>

#include <array>
#include <cstddef>
#include <vector>

namespace zv::data_ops::stitching {

struct GridLayout
{
    /// Columns and rows.
    std::size_t nx = 0;
    std::size_t ny = 0;
    /// The tile of each cell, cell index column + nx * row, row 0 at the top.
    std::vector<std::size_t> tileOfCell;
};

/// The preconditions and the grid shape for tiles of the given sizes (height, width). A grid scan
/// whose positions form a full raster of distinct x and y offsets as many as the tiles places
/// each tile at the cell of its offset (smallest x at the left, largest y at the top), whatever
/// the visiting order; otherwise the tiles fill floor(sqrt(M)) columns in row-major order, with
/// the non-square warning. Failures are logged and thrown as zv::RuntimeError.
GridLayout layoutTiles(const acquisition::GridScan& grid, const std::vector<std::array<int, 2>>& tileSizes);

/// The multiplicity warning when a tile side is not a multiple of 16 or the overlap is not 1/8.
void warnIfUnusualGeometry(const GridLayout& layout, int width, int height, double overlap);

} // namespace zv::data_ops::stitching
