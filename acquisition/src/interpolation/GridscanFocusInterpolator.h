#pragma once

// The focus surface of one location over its area's grid scan: the autofocus points to measure,
// one height per point (the initial focus until measured), and the interpolated height at any
// position of the grid. Under the hardware autofocus an N x N grid (N >= 2) has every tile as
// its autofocus point; every other grid has a software layout of one point for every started
// 300 um on each axis, measured row by row in a serpentine.
//
// Used on one thread (the acquisition's); keeps nothing of the grid scan it was built from.

#include <definitions/acquisition/AutofocusState.h>
#include <definitions/acquisition/FocusInfo.h>
#include <definitions/acquisition/GridScan.h>

#include <properties/Quantity.h>
#include <properties/composite_types/Size2DProperty.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zv::acquisition {

class GridscanFocusInterpolator
{
public:
    /// Lays out the autofocus points and gives each the initial focus height.
    GridscanFocusInterpolator(const GridScan& gridscan, const FocusInfo& initialFocus, AutofocusState mode);
    ~GridscanFocusInterpolator();
    GridscanFocusInterpolator(const GridscanFocusInterpolator&) = delete;
    GridscanFocusInterpolator& operator=(const GridscanFocusInterpolator&) = delete;

    /// The autofocus points in measuring order (offsets from the location, named
    /// "Autofocus_Point" in a software layout); the grid's cell is the spacing of the points.
    GridScan focusLocations() const;
    /// The k-th height becomes the k-th point's; later points keep theirs. More heights than
    /// points: zv::RuntimeError "Too many measurements to store: <n>, expected <points>"
    /// (logged), and nothing changes.
    void storeMeasuredData(const std::vector<Distance>& heights);
    /// The tensor-product polynomial through the points' heights at an offset from the location;
    /// beyond the points it extrapolates.
    Distance absoluteZ(const Size2DProperty& position) const;
    /// The laser-spot centre of the initial focus.
    std::optional<std::array<double, 2>> spotCenter() const;
    /// Fractional (row, column) of the offset in the autofocus grid; 0 on an axis without spacing.
    std::pair<double, double> convertToAutofocusIndex(const Size2DProperty& position) const;
    /// Fractional (row, column) of the offset in the tile grid. zv::LogicError (logged) when the
    /// grid scan had no cell size.
    std::pair<double, double> convertToGridscanIndex(const Size2DProperty& position) const;

private:
    class Pimpl;
    std::unique_ptr<Pimpl> d;
};

} // namespace zv::acquisition
