/*
 * Reduces a set of wells or a location list to the smallest enclosing rectangle of columns and
 * rows, then compares the rectangle of a planned pattern with that of the reference wells. Both
 * collection constructors end in the one taking four bounds, which holds the range checks. The
 * validation derives the pattern from the areas and stores the columns and rows where reference
 * wells are still needed.
 */
#include "definitions/acquisition/BoundingBox.h"

#include "definitions/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <fmt/format.h>

#include <algorithm>

namespace zv {

namespace {

using definitions::logAndThrow;

BoundingBox boxOf(const std::set<WellAddress>& wells)
{
    if (wells.empty()) {
        const std::string message = "Cannot create an empty bounding box";
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    // The minimum starts at the high sentinel and the maximum at its negative, so the first well
    // replaces both. The empty check above keeps these start values out of the result.
    int colMin = WellAddress::INVALID_COORD;
    int colMax = -WellAddress::INVALID_COORD;
    int rowMin = WellAddress::INVALID_COORD;
    int rowMax = -WellAddress::INVALID_COORD;
    for (const auto& well : wells) {
        colMin = std::min(colMin, well.x().value());
        colMax = std::max(colMax, well.x().value());
        rowMin = std::min(rowMin, well.y().value());
        rowMax = std::max(rowMax, well.y().value());
    }
    return BoundingBox(colMin, colMax, rowMin, rowMax);
}

std::set<WellAddress> wellsOf(const LocationList& locations)
{
    std::set<WellAddress> wells;
    for (const auto& location : locations)
        wells.insert(location.well());
    return wells;
}

} // namespace

BoundingBox::BoundingBox(int colMin, int colMax, int rowMin, int rowMax)
    : colMin(colMin), colMax(colMax), rowMin(rowMin), rowMax(rowMax)
{
    // Equal bounds pass, so a single well makes a valid box of one column and one row.
    if (colMin < 0 || colMax < colMin || rowMin < 0 || rowMax < rowMin) {
        const std::string message = fmt::format("Invalid bounds {}, {}, {}, {}", colMin, colMax, rowMin, rowMax);
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
}

BoundingBox::BoundingBox(const std::set<WellAddress>& wells) : BoundingBox(boxOf(wells)) {}

BoundingBox::BoundingBox(const LocationList& locations) : BoundingBox(wellsOf(locations)) {}

bool BoundingBox::isLinear() const
{
    return colMax == colMin || rowMax == rowMin;
}

// Comparing cross products avoids a division, so vertical lines need no special case. For (0,0),
// (1,1), (2,1) the step is (1,1) and the last well gives 1*2 against 1*1, so the result is false.
bool aligned(const std::set<WellAddress>& wells)
{
    if (wells.size() <= 2)
        return true;
    auto it = wells.begin();
    const int x0 = it->x().value();
    const int y0 = it->y().value();
    ++it;
    const int dx = it->x().value() - x0;
    const int dy = it->y().value() - y0;
    for (++it; it != wells.end(); ++it) {
        if (dy * (it->x().value() - x0) != dx * (it->y().value() - y0))
            return false;
    }
    return true;
}

BoundingBoxValidation::BoundingBoxValidation(const acquisition::ParametrizedAreaList& areas,
                                             const std::set<WellAddress>& referenceWells)
{
    const LocationList pattern = areas.acquisitionLocations();
    const BoundingBox box(pattern);
    if (referenceWells.empty()) {
        m_missingCols = {box.colMin, box.colMax};
        m_missingRows = {box.rowMin, box.rowMax};
        return;
    }
    // Matching extremes do not settle it: for a 3 by 3 pattern with references (0,0), (1,1), (2,2)
    // all four bounds agree, yet the wells are aligned and 9 differs from 3, so row 0 is still
    // reported.
    const BoundingBox reference(referenceWells);
    if (box.colMin != reference.colMin)
        m_missingCols.insert(box.colMin);
    if (box.colMax != reference.colMax)
        m_missingCols.insert(box.colMax);
    if (box.rowMin != reference.rowMin)
        m_missingRows.insert(box.rowMin);
    if (box.rowMax != reference.rowMax)
        m_missingRows.insert(box.rowMax);
    // Reference wells on one line cannot span a two-dimensional pattern: ask for one more row.
    if (m_missingCols.empty() && m_missingRows.empty() && pattern.size() != referenceWells.size() && !box.isLinear()
        && aligned(referenceWells))
        m_missingRows.insert(box.rowMin);
}

} // namespace zv
