#pragma once

#include "definitions/acquisition/ParametrizedArea.h"
#include "definitions/stage/LocationList.h"
#include "definitions/stage/WellAddress.h"

#include <set>

namespace zv {

/// An inclusive rectangle of well columns and rows.
class BoundingBox
{
public:
    /// zv::RuntimeError "Invalid bounds ..." unless 0 <= colMin <= colMax and 0 <= rowMin <= rowMax.
    BoundingBox(int colMin, int colMax, int rowMin, int rowMax);
    /// The smallest box holding every well; zv::RuntimeError for an empty set.
    explicit BoundingBox(const std::set<WellAddress>& wells);
    /// The box of the locations' wells; zv::RuntimeError for an empty list.
    explicit BoundingBox(const LocationList& locations);
    BoundingBox(const BoundingBox&) = default;
    BoundingBox(BoundingBox&&) = default;
    BoundingBox& operator=(const BoundingBox&) = default;
    BoundingBox& operator=(BoundingBox&&) = default;

    /// A single column or a single row.
    bool isLinear() const;

    int colMin;
    int colMax;
    int rowMin;
    int rowMax;
};

/// The columns and rows at which the wells an acquisition visits and a reference set of wells
/// (those with focus points) do not span the same rectangle.
struct BoundingBoxValidation
{
    BoundingBoxValidation(const acquisition::ParametrizedAreaList& areas, const std::set<WellAddress>& referenceWells);

    std::set<int> missingCols() const { return m_missingCols; }
    std::set<int> missingRows() const { return m_missingRows; }

private:
    std::set<int> m_missingCols;
    std::set<int> m_missingRows;
};

/// Whether all wells lie on one straight line in the (column, row) plane.
bool aligned(const std::set<WellAddress>& wells);

} // namespace zv
