/*
 * Stitches the tiles of a grid scan into one image by cutting the overlaps in half and laying the
 * remaining crops edge to edge, with no blending. The crops are worked out once per axis, then
 * each grid cell's tile is looked up in the layout and copied line by line to its place. Both
 * overloads share this path; the refractive index one also records the range of the stitched
 * plane.
 */
#include "data_ops/StitchNaive.h"

#include "utils/RIRange.h"
#include "utils/StitchGrid.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace zv::data_ops {

namespace {

/// Where the crops of one axis start in their tiles, how long they are and where they land.
struct Crops
{
    std::vector<std::size_t> source;
    std::vector<std::size_t> length;
    std::vector<std::size_t> target;
    std::size_t total = 0;
};

// An outer tile loses half the overlap on its one inner side, a middle tile on both, and a lone
// tile nothing. With tile 64, half 8 and count 3, the sources are 0, 8, 8, the lengths 56, 48, 56,
// the targets 0, 56, 104 and the total 160.
Crops cropsOf(std::size_t tile, std::size_t half, std::size_t count)
{
    Crops crops;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t start = i == 0 ? 0 : half;
        std::size_t length = tile;
        if (count > 1)
            length = (i == 0 || i + 1 == count) ? tile - half : tile - 2 * half;
        crops.source.push_back(start);
        crops.length.push_back(length);
        crops.target.push_back(crops.total);
        crops.total += length;
    }
    return crops;
}

template <class Frame>
Frame abut(const acquisition::GridScan& grid, const std::vector<Frame>& tiles, double overlap)
{
    using T = typename Frame::ElementType;
    const stitching::GridLayout layout = stitching::layoutTiles(grid, stitching::sizesOf(tiles));
    // The first tile's size serves for all tiles in the offsets below.
    const int height = tiles[0].dims()[0];
    const int width = tiles[0].dims()[1];
    const auto halfX = static_cast<std::size_t>(static_cast<double>(width) * overlap * 0.5);
    const auto halfY = static_cast<std::size_t>(static_cast<double>(height) * overlap * 0.5);
    stitching::warnIfUnusualGeometry(layout, width, height, overlap);
    const Crops columns = cropsOf(static_cast<std::size_t>(width), halfX, layout.nx);
    const Crops rows = cropsOf(static_cast<std::size_t>(height), halfY, layout.ny);

    const std::size_t lx = columns.total;
    auto output = std::make_unique<T[]>(lx * rows.total);
    T* out = output.get();
    for (std::size_t column = 0; column < layout.nx; ++column) {
        for (std::size_t row = 0; row < layout.ny; ++row) {
            const T* tile = tiles[layout.tileOfCell[column + layout.nx * row]].data();
            // Each line goes to its own stretch of the output, so the threads need no locking.
            const auto lines = static_cast<std::int64_t>(rows.length[row]);
#pragma omp parallel for schedule(static)
            for (std::int64_t r = 0; r < lines; ++r) {
                const std::size_t from =
                    (rows.source[row] + static_cast<std::size_t>(r)) * width + columns.source[column];
                const std::size_t to = (rows.target[row] + static_cast<std::size_t>(r)) * lx + columns.target[column];
                std::memcpy(out + to, tile + from, columns.length[column] * sizeof(T));
            }
        }
    }
    return Frame({static_cast<int>(rows.total), static_cast<int>(lx)}, std::move(output), tiles[0].annotations());
}

} // namespace

framedata::FluoImage stitchNaive(const acquisition::GridScan& grid, const std::vector<framedata::FluoImage>& tiles,
                                 double overlap)
{
    return abut(grid, tiles, overlap);
}

framedata::RIPlane stitchNaive(const acquisition::GridScan& grid, const std::vector<framedata::RIPlane>& tiles,
                               double overlap)
{
    framedata::RIPlane plane = abut(grid, tiles, overlap);
    // This has to follow the stitching, since the plane comes back with the first tile's
    // annotations.
    stitching::recordRIRange(plane);
    return plane;
}

} // namespace zv::data_ops
