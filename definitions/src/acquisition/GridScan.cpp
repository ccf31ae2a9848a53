/*
 * Builds a centred raster of tile offsets from two step vectors and measures the extent of such a
 * list. The generator fills the list and records the cell size beside it, while the two measuring
 * methods work from the stored offsets alone. Among the offsets the smallest x is left and the
 * largest y is top.
 */
#include "definitions/acquisition/GridScan.h"

#include "definitions/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <algorithm>
#include <cstdint>

namespace zv::acquisition {

namespace {

using definitions::logAndThrow;

const std::string GRIDSCAN_KEY = "gridscan";
const std::string LEFT_TOP_POINT_NAME = "LeftTopPoint";

Vec2D vectorOf(const Size2DProperty& size)
{
    return Vec2D(size.width().value().count(), size.height().value().count());
}

} // namespace

const unsigned int GridScan::MAX_GRIDSCAN_POSITION_COUNT = 1024;

GridScan::GridScan() : GridScan(std::vector<Size2DProperty>()) {}

GridScan::GridScan(const std::vector<Size2DProperty>& offsets)
    : ListProperty<Size2DProperty>(offsets, GRIDSCAN_KEY, std::string())
{
    setDisplayName(std::string());
}

GridScan::GridScan(const GroupProperty& group) : ListProperty<Size2DProperty>(group) {}

GridScan::GridScan(const GridScan& other) = default;

GridScan& GridScan::operator=(const GridScan& other)
{
    // The cell size is kept outside the list elements, so it has to be copied separately from the
    // base assignment.
    ListProperty<Size2DProperty>::operator=(other);
    m_cellWidth = other.m_cellWidth;
    m_cellHeight = other.m_cellHeight;
    return *this;
}

GridScan::~GridScan() = default;

const std::string& GridScan::prop_key()
{
    return GRIDSCAN_KEY;
}

GridScan GridScan::generateGridscan(unsigned int columns, unsigned int rows, const LocalTranslationVectors& vectors)
{
    // Widening to 64 bits first keeps a huge request from wrapping below the limit: 65536 by 65536
    // would be 0 in 32 bits. A zero count passes and gives an empty grid.
    if (static_cast<std::uint64_t>(columns) * rows > MAX_GRIDSCAN_POSITION_COUNT) {
        const std::string message = "Maximum gridscan positions is " + std::to_string(MAX_GRIDSCAN_POSITION_COUNT);
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }

    const Vec2D x = vectorOf(vectors.vectorX);
    const Vec2D y = vectorOf(vectors.vectorY);
    // Signed arithmetic: 1 - columns must not wrap around as an unsigned count would.
    const Vec2D origin =
        x * ((1.0 - static_cast<double>(columns)) / 2.0) + y * ((1.0 - static_cast<double>(rows)) / 2.0);

    // Tiles run row by row around a zero centre. With 3 columns, 2 rows, x = (10, 0) and y = (0,
    // -8) the origin is (-10, 4), so the first row lies at x -10, 0, 10 with y 4 and the second at
    // y -4.
    std::vector<Size2DProperty> tiles;
    tiles.reserve(static_cast<size_t>(columns) * rows);
    for (unsigned int i = 0; i < rows; ++i) {
        for (unsigned int j = 0; j < columns; ++j) {
            const Vec2D at = origin + x * static_cast<double>(j) + y * static_cast<double>(i);
            tiles.emplace_back(Distance(at.x), Distance(at.y), "pos_" + std::to_string(i) + "x" + std::to_string(j),
                               std::string());
        }
    }
    GridScan grid(tiles);
    const Vec2D cell = x + y;
    grid.m_cellWidth = cell.x;
    // A row vector towards negative y gives a positive height after the sign change: a cell of
    // (10, -8) is 10 wide and 8 high.
    grid.m_cellHeight = -cell.y;
    return grid;
}

Size2DProperty GridScan::computeLeftTopPoint() const
{
    if (empty()) {
        const std::string message = "Cannot retrieve the left top point of an empty gridscan";
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    if (size() == 1)
        return (*this)[0];
    // Left and top are searched separately, so the result is a corner of the enclosing rectangle
    // and need not be the offset of a tile.
    double left = (*this)[0].width().value().count();
    double top = (*this)[0].height().value().count();
    for (const auto& tile : *this) {
        left = std::min(left, tile.width().value().count());
        top = std::max(top, tile.height().value().count());
    }
    return Size2DProperty(Distance(left), Distance(top), LEFT_TOP_POINT_NAME, std::string());
}

std::pair<Distance, Distance> GridScan::computeDimensions() const
{
    // Dimensions span from offset to offset without adding a cell, so one tile measures zero and
    // offsets at x -10, 0, 10 and y 4, -4 measure 20 by 8.
    if (size() < 2)
        return {Distance(0.0), Distance(0.0)};
    double minX = (*this)[0].width().value().count();
    double maxX = minX;
    double minY = (*this)[0].height().value().count();
    double maxY = minY;
    for (const auto& tile : *this) {
        minX = std::min(minX, tile.width().value().count());
        maxX = std::max(maxX, tile.width().value().count());
        minY = std::min(minY, tile.height().value().count());
        maxY = std::max(maxY, tile.height().value().count());
    }
    return {Distance(maxX - minX), Distance(maxY - minY)};
}

std::shared_ptr<Property> GridScan::clone() const
{
    return std::make_shared<GridScan>(*this);
}

} // namespace zv::acquisition
