#include "utils/StitchGrid.h"

#include "data_ops/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace zv::data_ops::stitching {

namespace {

/// Offsets closer than this (metres) name the same grid line.
constexpr double SAME_LINE_M = 1e-9;

std::vector<double> distinctLines(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::vector<double> lines;
    for (const double value : values) {
        if (lines.empty() || value - lines.back() > SAME_LINE_M)
            lines.push_back(value);
    }
    return lines;
}

std::size_t lineIndex(const std::vector<double>& lines, double value)
{
    const auto found = std::lower_bound(lines.begin(), lines.end(), value - SAME_LINE_M);
    return static_cast<std::size_t>(found - lines.begin());
}

/// The placement the grid scan's own offsets give, when they describe a full raster of M cells.
std::optional<GridLayout> layoutFromOffsets(const acquisition::GridScan& grid)
{
    const std::size_t count = grid.size();
    std::vector<double> xs;
    std::vector<double> ys;
    for (const auto& position : grid) {
        xs.push_back(position.width().value().count());
        ys.push_back(position.height().value().count());
    }
    if (std::any_of(xs.begin(), xs.end(), [](double v) { return !std::isfinite(v); })
        || std::any_of(ys.begin(), ys.end(), [](double v) { return !std::isfinite(v); }))
        return std::nullopt;
    const std::vector<double> columns = distinctLines(xs);
    const std::vector<double> rows = distinctLines(ys);
    if (columns.size() * rows.size() != count)
        return std::nullopt;
    GridLayout layout;
    layout.nx = columns.size();
    layout.ny = rows.size();
    constexpr std::size_t EMPTY = static_cast<std::size_t>(-1);
    layout.tileOfCell.assign(count, EMPTY);
    for (std::size_t tile = 0; tile < count; ++tile) {
        const std::size_t column = lineIndex(columns, xs[tile]);
        // The largest y is the top row.
        const std::size_t row = rows.size() - 1 - lineIndex(rows, ys[tile]);
        std::size_t& cell = layout.tileOfCell[column + layout.nx * row];
        if (cell != EMPTY)
            return std::nullopt;
        cell = tile;
    }
    return layout;
}

[[noreturn]] void refuse(const std::string& details)
{
    logAndThrow<RuntimeError>(ZV_HERE, "Some assumptions are not fulfilled. Cannot continue! - " + details);
}

} // namespace

GridLayout layoutTiles(const acquisition::GridScan& grid, const std::vector<std::array<int, 2>>& tileSizes)
{
    const std::size_t n = tileSizes.size();
    const std::size_t m = grid.size();
    if (n == 0 || n != m)
        refuse(std::to_string(n) + " images, " + std::to_string(m) + " gridscans");
    // Only the first tile's size is used below: a tile of another size would be read past its end.
    for (std::size_t i = 1; i < n; ++i) {
        if (tileSizes[i] != tileSizes[0]) {
            refuse("image " + std::to_string(i) + " is " + std::to_string(tileSizes[i][0]) + " x "
                   + std::to_string(tileSizes[i][1]) + ", the first image " + std::to_string(tileSizes[0][0]) + " x "
                   + std::to_string(tileSizes[0][1]));
        }
    }
    if (n >= 2) {
        if (std::optional<GridLayout> placed = layoutFromOffsets(grid))
            return *placed;
    }
    GridLayout layout;
    layout.nx = static_cast<std::size_t>(std::sqrt(static_cast<double>(m)));
    layout.ny = layout.nx == 0 ? 0 : m / layout.nx;
    if (n < 2 || m != layout.nx * layout.ny) {
        refuse(std::to_string(n) + " images, " + std::to_string(m) + " gridscans = " + std::to_string(layout.nx) + " x "
               + std::to_string(layout.ny));
    }
    if (layout.nx != layout.ny)
        opsLog()->warn("{}:{} Non-square gridscan, no guarantee made! {} x {}", ZV_HERE, layout.nx, layout.ny);
    layout.tileOfCell.resize(m);
    for (std::size_t i = 0; i < m; ++i)
        layout.tileOfCell[i] = i;
    return layout;
}

void warnIfUnusualGeometry(const GridLayout& layout, int width, int height, double overlap)
{
    if (width % 16 != 0 || height % 16 != 0 || overlap != 0.125) {
        opsLog()->warn("{}:{} Multiplicity of 16 not respected, no guarantee made! {} x {}, overlap {}", ZV_HERE,
                       layout.nx, layout.ny, overlap);
    }
}

} // namespace zv::data_ops::stitching
