#include "interpolation/GridscanFocusInterpolator.h"

#include "acquisition/acquisition_utils.h"

#include <zvmath/LagrangePolynomial.h>
#include <zvmath/NearestNeighborsPattern.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace zv::acquisition {

namespace {

const std::string AUTOFOCUS_POINT_NAME = "Autofocus_Point";
constexpr double SOFTWARE_POINT_SPACING = 300e-6; // metres

/// One point for every started spacing of the extent; at least one. Rounding noise of a whole
/// multiple does not start another span.
int pointsAcross(double extent)
{
    const double spans = std::ceil(extent / SOFTWARE_POINT_SPACING - 1e-9);
    return spans >= 1.0 ? static_cast<int>(spans) : 1;
}

double xOf(const Size2DProperty& position)
{
    return position.width().value().count();
}

double yOf(const Size2DProperty& position)
{
    return position.height().value().count();
}

} // namespace

class GridscanFocusInterpolator::Pimpl
{
public:
    Pimpl(const GridScan& gridscan, const FocusInfo& initialFocus, AutofocusState mode);

    // Of the grid scan: its cell and its left-top point (none for an empty grid).
    double cellWidth;
    double cellHeight;
    std::optional<std::pair<double, double>> gridLeftTop;

    GridScan focusLocations;
    double stepX = 0.0;
    double stepY = 0.0;
    double leftTopX = 0.0;
    double leftTopY = 0.0;
    std::vector<LagrangePolynomial::Input> samples;
    LagrangePolynomial::Nodes nodes; // rows, columns
    std::optional<std::array<double, 2>> spotCenter;

private:
    void layOutHardware(const GridScan& gridscan, std::uint64_t n, double z0);
    void layOutSoftware(const GridScan& gridscan, double z0);
};

GridscanFocusInterpolator::Pimpl::Pimpl(const GridScan& gridscan, const FocusInfo& initialFocus, AutofocusState mode)
    : cellWidth(gridscan.cellWidth()), cellHeight(gridscan.cellHeight())
{
    if (!gridscan.empty()) {
        const Size2DProperty leftTop = gridscan.computeLeftTopPoint();
        gridLeftTop = std::make_pair(xOf(leftTop), yOf(leftTop));
    }
    if (initialFocus.spotCenter)
        spotCenter = std::array<double, 2>{initialFocus.spotCenter->first, initialFocus.spotCenter->second};

    // Every tile is a point only when the tiles make a square of two or more on a side: other
    // counts leave tiles without a point (and a side of one has no spacing).
    const std::uint64_t count = gridscan.size();
    const auto side = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(count)));
    if (mode == AutofocusState::HARDWARE_AUTOFOCUS && side >= 2 && side * side == count)
        layOutHardware(gridscan, side, initialFocus.z);
    else
        layOutSoftware(gridscan, initialFocus.z);
}

void GridscanFocusInterpolator::Pimpl::layOutHardware(const GridScan& gridscan, std::uint64_t n, double z0)
{
    focusLocations = gridscan;
    leftTopX = xOf(gridscan[0]);
    leftTopY = yOf(gridscan[0]);
    for (std::uint64_t i = 0; i < n; ++i) {
        nodes[0].push_back(i);
        nodes[1].push_back(i);
        for (std::uint64_t j = 0; j < n; ++j)
            samples.push_back({i, j, z0});
    }
    const auto [width, height] = gridscan.computeDimensions();
    stepX = width.count() / static_cast<double>(n - 1);
    stepY = height.count() / static_cast<double>(n - 1);
}

void GridscanFocusInterpolator::Pimpl::layOutSoftware(const GridScan& gridscan, double z0)
{
    if (gridscan.size() <= 1) {
        focusLocations = gridscan.empty() ? GridScan(std::vector<Size2DProperty>{
                             Size2DProperty(Distance(0.0), Distance(0.0), AUTOFOCUS_POINT_NAME, "")})
                                          : gridscan;
        samples.push_back({0, 0, z0});
        nodes = {LagrangePolynomial::AxisNodes{0}, LagrangePolynomial::AxisNodes{0}};
        return;
    }

    const auto [width, height] = gridscan.computeDimensions();
    const double w = width.count();
    const double h = height.count();
    const int columns = pointsAcross(w + gridscan.cellWidth());
    const int rows = pointsAcross(h + gridscan.cellHeight());
    if (columns != 1)
        stepX = w / (columns - 1);
    if (rows != 1)
        stepY = h / (rows - 1);

    // A single column or row lies in the middle of the extent.
    leftTopX = gridLeftTop->first + (columns == 1 ? w / 2 : 0.0);
    leftTopY = gridLeftTop->second - (rows == 1 ? h / 2 : 0.0);

    std::vector<std::array<int, 2>> points;
    points.reserve(static_cast<size_t>(rows) * static_cast<size_t>(columns));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c)
            points.push_back({r, c});
    }
    std::vector<Size2DProperty> located;
    located.reserve(points.size());
    for (std::uint64_t index : nearestNeighborsPattern(points)) {
        const auto [r, c] = points[index];
        located.emplace_back(Distance(leftTopX + c * stepX), Distance(leftTopY - r * stepY), AUTOFOCUS_POINT_NAME, "");
        samples.push_back({static_cast<std::uint64_t>(r), static_cast<std::uint64_t>(c), z0});
        for (auto [axis, node] : {std::pair{0, r}, std::pair{1, c}}) {
            auto& axisNodes = nodes[static_cast<size_t>(axis)];
            if (std::find(axisNodes.begin(), axisNodes.end(), static_cast<std::uint64_t>(node)) == axisNodes.end())
                axisNodes.push_back(static_cast<std::uint64_t>(node));
        }
    }
    std::sort(nodes[0].begin(), nodes[0].end());
    std::sort(nodes[1].begin(), nodes[1].end());
    focusLocations = GridScan(located);
    focusLocations.setCellWidth(stepX);
    focusLocations.setCellHeight(stepY);
}

GridscanFocusInterpolator::GridscanFocusInterpolator(const GridScan& gridscan, const FocusInfo& initialFocus,
                                                     AutofocusState mode)
    : d(std::make_unique<Pimpl>(gridscan, initialFocus, mode))
{
}

GridscanFocusInterpolator::~GridscanFocusInterpolator() = default;

GridScan GridscanFocusInterpolator::focusLocations() const
{
    return d->focusLocations;
}

void GridscanFocusInterpolator::storeMeasuredData(const std::vector<Distance>& heights)
{
    if (heights.size() > d->samples.size()) {
        logAndThrow<RuntimeError>(ZV_HERE, "Too many measurements to store: " + std::to_string(heights.size())
                                               + ", expected " + std::to_string(d->samples.size()));
    }
    for (size_t k = 0; k < heights.size(); ++k)
        d->samples[k].value = heights[k].count();
}

Distance GridscanFocusInterpolator::absoluteZ(const Size2DProperty& position) const
{
    const auto [row, column] = convertToAutofocusIndex(position);
    return Distance(LagrangePolynomial::interpolate(d->nodes, d->samples, {row, column}));
}

std::optional<std::array<double, 2>> GridscanFocusInterpolator::spotCenter() const
{
    return d->spotCenter;
}

std::pair<double, double> GridscanFocusInterpolator::convertToAutofocusIndex(const Size2DProperty& position) const
{
    const double row = d->stepY == 0.0 ? 0.0 : -(yOf(position) - d->leftTopY) / d->stepY;
    const double column = d->stepX == 0.0 ? 0.0 : (xOf(position) - d->leftTopX) / d->stepX;
    return {row, column};
}

std::pair<double, double> GridscanFocusInterpolator::convertToGridscanIndex(const Size2DProperty& position) const
{
    if (d->cellWidth == 0.0 || d->cellHeight == 0.0) {
        logAndThrow<LogicError>(ZV_HERE, "This function should not be called because the autofocus grid was created "
                                         "with a gridscan whose x or y dimension is equal to 1.");
    }
    if (!d->gridLeftTop)
        logAndThrow<RuntimeError>(ZV_HERE, "Cannot retrieve the left top point of an empty gridscan");
    return {-(yOf(position) - d->gridLeftTop->second) / d->cellHeight,
            (xOf(position) - d->gridLeftTop->first) / d->cellWidth};
}

} // namespace zv::acquisition
