#include "acquisition/interpolation/Interpolators.h"

#include "interpolation/ThinPlateSpline2D.h"
#include "acquisition/acquisition_utils.h"

#include <definitions/acquisition/BoundingBox.h>
#include <zvmath/LagrangePolynomial.h>
#include <zvtools/Exception.h>

#include <set>
#include <vector>

namespace zv {

namespace {

constexpr double MICROMETRES_PER_METRE = 1e6;

std::set<WellAddress> wellsOf(const std::map<WellAddress, double>& values)
{
    std::set<WellAddress> wells;
    for (const auto& entry : values)
        wells.insert(entry.first);
    return wells;
}

LagrangeModel::Box boxOf(const std::map<WellAddress, double>& values)
{
    const BoundingBox box(wellsOf(values));
    return {box.colMin, box.colMax, box.rowMin, box.rowMax};
}

/// Every well moved to x = 0; of two wells on one column the first in key order stays.
std::map<WellAddress, double> projected(const std::map<WellAddress, double>& values)
{
    std::map<WellAddress, double> result;
    for (const auto& [well, value] : values)
        result.emplace(WellAddress(0, well.y().value(), ""), value);
    return result;
}

LagrangeModel::Box projectedBox(const std::map<WellAddress, double>& values)
{
    const LagrangeModel::Box box = boxOf(values);
    return {0, 0, box.minY, box.maxY};
}

} // namespace

std::unique_ptr<IWellplateInterpolation> createInterpolator(const std::map<WellAddress, FocusInfo>& controlPoints)
{
    std::map<WellAddress, double> zValues;
    std::map<WellAddress, double> spotXValues;
    std::map<WellAddress, double> spotYValues;
    for (const auto& [well, focus] : controlPoints) {
        zValues.emplace(well, focus.z * MICROMETRES_PER_METRE);
        if (focus.spotCenter) {
            spotXValues.emplace(well, focus.spotCenter->first);
            spotYValues.emplace(well, focus.spotCenter->second);
        }
    }
    return std::make_unique<FocusInfoInterpolator>(controlPoints, zValues, spotXValues, spotYValues);
}

// ---- FocusInfoInterpolator ----

FocusInfoInterpolator::FocusInfoInterpolator(const std::map<WellAddress, FocusInfo>& controlPoints,
                                             const std::map<WellAddress, double>& zValues,
                                             const std::map<WellAddress, double>& spotXValues,
                                             const std::map<WellAddress, double>& spotYValues)
    : controlPoints_(controlPoints), zModel_(chooseModel(zValues)), spotXModel_(chooseModel(spotXValues)),
      spotYModel_(chooseModel(spotYValues))
{
    if (!zModel_)
        acquisition::logAndThrow<RuntimeError>(ZV_HERE, "Z interpolator must be defined");
}

FocusInfoInterpolator::~FocusInfoInterpolator() = default;

std::unique_ptr<IInterpolator> FocusInfoInterpolator::chooseModel(const std::map<WellAddress, double>& values)
{
    if (values.empty())
        return nullptr;
    const std::set<WellAddress> wells = wellsOf(values);
    if (BoundingBox(wells).isLinear())
        return std::make_unique<LagrangeModel>(values, boxOf(values));
    if (aligned(wells))
        return std::make_unique<ProjectedLagrangeModel>(values);
    return std::make_unique<ThinPlateModel>(values);
}

FocusInfo FocusInfoInterpolator::focusFor(const WellAddress& well) const
{
    FocusInfo focus;
    focus.z = zModel_->valueAt(well) / MICROMETRES_PER_METRE;
    if (spotXModel_ && spotYModel_)
        focus.spotCenter = std::make_pair(spotXModel_->valueAt(well), spotYModel_->valueAt(well));
    return focus;
}

const std::map<WellAddress, FocusInfo>& FocusInfoInterpolator::controlPoints() const
{
    return controlPoints_;
}

bool FocusInfoInterpolator::covers(const WellAddress& well) const
{
    return zModel_->covers(well);
}

// ---- LagrangeModel ----

LagrangeModel::LagrangeModel(const std::map<WellAddress, double>& values, const Box& box) : box_(box)
{
    std::set<std::uint64_t> rows;
    std::set<std::uint64_t> columns;
    std::vector<LagrangePolynomial::Input> samples;
    samples.reserve(values.size());
    for (const auto& [well, value] : values) {
        const auto dx = static_cast<std::uint64_t>(well.x().value() - box.minX);
        const auto dy = static_cast<std::uint64_t>(well.y().value() - box.minY);
        rows.insert(dx);
        columns.insert(dy);
        samples.push_back({dx, dy, value});
    }
    const LagrangePolynomial::Nodes nodes{LagrangePolynomial::AxisNodes(rows.begin(), rows.end()),
                                          LagrangePolynomial::AxisNodes(columns.begin(), columns.end())};
    values_ = LagrangePolynomial::interpolate(nodes, samples);
}

LagrangeModel::~LagrangeModel() = default;

bool LagrangeModel::covers(const WellAddress& well) const
{
    return coversCoordinates(well.x().value(), well.y().value());
}

double LagrangeModel::valueAt(const WellAddress& well) const
{
    return valueAtCoordinates(well.x().value(), well.y().value());
}

bool LagrangeModel::coversCoordinates(int x, int y) const
{
    // The matrix spans the box whenever the values reach its corners; it is the bound either way.
    return x >= box_.minX && x <= box_.maxX && y >= box_.minY && y <= box_.maxY && x - box_.minX < values_.rows()
           && y - box_.minY < values_.cols();
}

double LagrangeModel::valueAtCoordinates(int x, int y) const
{
    return coversCoordinates(x, y) ? values_(x - box_.minX, y - box_.minY) : 0.0;
}

// ---- ProjectedLagrangeModel ----

ProjectedLagrangeModel::ProjectedLagrangeModel(const std::map<WellAddress, double>& values)
    : LagrangeModel(projected(values), projectedBox(values))
{
    if (values.size() < 2)
        acquisition::logAndThrow<LogicError>(ZV_HERE, "A line of wells needs two wells at least");
    auto it = values.begin();
    origin_ = std::make_unique<WellAddress>(it->first);
    ++it;
    direction_ = {it->first.x().value() - origin_->x().value(), it->first.y().value() - origin_->y().value()};
}

ProjectedLagrangeModel::~ProjectedLagrangeModel() = default;

bool ProjectedLagrangeModel::onLine(const WellAddress& well) const
{
    // 64-bit products: well coordinates reach 2^31 - 1.
    const std::int64_t dx = static_cast<std::int64_t>(well.x().value()) - origin_->x().value();
    const std::int64_t dy = static_cast<std::int64_t>(well.y().value()) - origin_->y().value();
    return dy * direction_[0] == dx * direction_[1];
}

bool ProjectedLagrangeModel::covers(const WellAddress& well) const
{
    return onLine(well) && coversCoordinates(0, well.y().value());
}

double ProjectedLagrangeModel::valueAt(const WellAddress& well) const
{
    if (!onLine(well))
        return 0.0;
    return valueAtCoordinates(0, well.y().value());
}

// ---- ThinPlateModel ----

ThinPlateModel::ThinPlateModel(const std::map<WellAddress, double>& values)
    : spline_(std::make_unique<ThinPlateSpline2D>())
{
    if (values.size() < 2) {
        acquisition::logAndThrow<RuntimeError>(ZV_HERE, "Not enough points for the Thin Plate interpolation model: "
                                                            + std::to_string(values.size()));
    }
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> z;
    for (const auto& [well, value] : values) {
        x.push_back(2.0 * well.x().value());
        y.push_back(2.0 * well.y().value());
        z.push_back(value);
    }
    spline_->setData(x, y, z);
}

ThinPlateModel::~ThinPlateModel() = default;

bool ThinPlateModel::covers(const WellAddress& well) const
{
    return spline_->covers(2.0 * well.x().value(), 2.0 * well.y().value());
}

double ThinPlateModel::valueAt(const WellAddress& well) const
{
    return spline_->operator()(2.0 * well.x().value(), 2.0 * well.y().value());
}

} // namespace zv
