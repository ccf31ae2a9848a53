#pragma once

#include "definitions/acquisition/LocalTranslation.h"

#include <properties/ListProperty.h>
#include <properties/Quantity.h>
#include <properties/composite_types/Size2DProperty.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv::acquisition {

/// The tiles of a grid scan around a location, in visiting order: each a width (x) and height
/// (y) offset in metres from the location. A tile's index is the grid-scan index of its frames.
/// The size of one grid cell travels with the record but is not stored: 0 unless the grid was
/// generated (or the size set), and 0 in a grid read back from a stored group.
class GridScan : public ListProperty<Size2DProperty>
{
public:
    static const unsigned int MAX_GRIDSCAN_POSITION_COUNT;

    GridScan();
    explicit GridScan(const std::vector<Size2DProperty>& offsets);
    /// Every child must be a two-dimensional size; the group's names are taken over.
    explicit GridScan(const GroupProperty& group);
    GridScan(const GridScan& other);
    /// Copies of the other's tiles; this record keeps its names.
    GridScan& operator=(const GridScan& other);
    ~GridScan() override;

    static const std::string& prop_key();

    /// A raster of columns x rows tiles ("pos_<row>x<column>") centred on the location; the cell
    /// is the x extent and the negated y extent of the sum of the two vectors.
    /// zv::RuntimeError "Maximum gridscan positions is 1024" beyond that many tiles.
    static GridScan generateGridscan(unsigned int columns, unsigned int rows, const LocalTranslationVectors& vectors);

    /// The smallest x and the largest y of the tiles, named "LeftTopPoint"; the tile itself when
    /// there is one. zv::RuntimeError on an empty grid.
    Size2DProperty computeLeftTopPoint() const;
    /// The x and y extents of the tile centres; zero for fewer than two tiles.
    std::pair<Distance, Distance> computeDimensions() const;

    /// Width (x) and height (y) of one grid cell, metres.
    double cellWidth() const { return m_cellWidth; }
    double cellHeight() const { return m_cellHeight; }
    void setCellWidth(double width) { m_cellWidth = width; }
    void setCellHeight(double height) { m_cellHeight = height; }

    std::shared_ptr<Property> clone() const override;

private:
    double m_cellWidth = 0.0;
    double m_cellHeight = 0.0;
};

} // namespace zv::acquisition
