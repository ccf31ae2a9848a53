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

    /// A raster of columns x rows tiles ("pos_<row>x<column>") centred on the location.
    /// zv::RuntimeError "Maximum gridscan positions is 1024" beyond that many tiles.
    static GridScan generateGridscan(unsigned int columns, unsigned int rows, const LocalTranslationVectors& vectors);

    /// The smallest x and the largest y of the tiles, named "LeftTopPoint"; the tile itself when
    /// there is one. zv::RuntimeError on an empty grid.
    Size2DProperty computeLeftTopPoint() const;
    /// The x and y extents of the tile centres; zero for fewer than two tiles.
    std::pair<Distance, Distance> computeDimensions() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::acquisition
