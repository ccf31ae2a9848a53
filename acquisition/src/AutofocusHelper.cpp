#include "acquisition/AutofocusHelper.h"

#include "acquisition/interpolation/Interpolators.h"
#include "acquisition/acquisition_utils.h"
#include "interpolation/GridscanFocusInterpolator.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <map>
#include <utility>

namespace zv::acquisition {

namespace {

constexpr double MICROMETRES_PER_METRE = 1e6;

std::shared_ptr<spdlog::logger> acquisitionLog()
{
    return logger::getLogger("Acquisition");
}

FocusInfo::Coordinates toCoordinates(const std::optional<std::array<double, 2>>& spot)
{
    if (!spot)
        return std::nullopt;
    return std::make_pair((*spot)[0], (*spot)[1]);
}

} // namespace

class AutofocusHelper::Impl
{
public:
    Impl(const ParametrizedAreaList& areas, AutofocusState mode) : areas(areas), mode(mode) {}

    const GridscanFocusInterpolator& interpolator(const Location& location) const
    {
        return *interpolators.at(location.quickID());
    }

    GridscanFocusInterpolator& interpolator(const Location& location) { return *interpolators.at(location.quickID()); }

    /// std::out_of_range for a location in no area.
    const GridScan& gridscanOf(const Location& location) const { return areas.areaForLocation(location)->gridscan(); }

    ParametrizedAreaList areas;
    LocationList locations;
    AutofocusState mode;
    FocusMap initialFocus;
    std::vector<Distance> measuredHeights;
    std::map<int, std::unique_ptr<GridscanFocusInterpolator>> interpolators;
};

AutofocusHelper::AutofocusHelper(const ParametrizedAreaList& areas, AutofocusState mode)
{
    if (areas.empty())
        logAndThrow<RuntimeError>(ZV_HERE, "Must have at least one area");
    d = std::make_unique<Impl>(areas, mode);
}

AutofocusHelper::~AutofocusHelper() = default;

void AutofocusHelper::setInterpolators(const LocationList& locations, const FocusMap& initialFocus)
{
    d->initialFocus = initialFocus;
    d->locations = locations;
    for (const Location& location : locations) {
        const GridScan& gridscan = d->gridscanOf(location);
        const auto focus = initialFocus.perLocation.find(location.quickID());
        if (focus == initialFocus.perLocation.end())
            logAndThrow<RuntimeError>(ZV_HERE, "Did not expect empty initial focus for " + location.str());
        if (d->interpolators.count(location.quickID()) == 0) {
            d->interpolators.emplace(location.quickID(),
                                     std::make_unique<GridscanFocusInterpolator>(gridscan, focus->second, d->mode));
        }
    }
}

void AutofocusHelper::updateInitialFocus(const Location& location, const Distance& z)
{
    GridscanFocusInterpolator& own = d->interpolator(location);
    std::vector<Distance> heights = d->measuredHeights;
    heights.resize(own.focusLocations().size(), z);
    own.storeMeasuredData(heights);
    acquisitionLog()->debug("{}:{} Updating initial focus for {} at : {}", ZV_HERE, location.well().str(),
                            z.count() * MICROMETRES_PER_METRE);

    const FocusInfo& reference = d->initialFocus.perLocation.at(location.quickID());
    FocusInfo wellFocus;
    wellFocus.z = z.count();
    wellFocus.spotCenter = reference.spotCenter;
    d->initialFocus.perWell.insert_or_assign(location.well(), wellFocus);

    const std::unique_ptr<IWellplateInterpolation> interpolation = createInterpolator(d->initialFocus.perWell);
    for (const Location& other : d->locations) {
        if (d->initialFocus.perWell.count(other.well()) != 0)
            continue;
        // Out of the reach of the wells with focus the interpolation answers 0 m, which would
        // send the objective into the plate: such a location keeps the focus it has.
        if (!interpolation->covers(other.well())) {
            acquisitionLog()->debug("{}:{} Keeping the focus of {}: out of reach of the wells with focus", ZV_HERE,
                                    other.well().str());
            continue;
        }
        const FocusInfo focus = interpolation->focusFor(other.well());
        acquisitionLog()->debug("{}:{} Updating initial interpolated focus for {} at : {}", ZV_HERE, other.well().str(),
                                zv::str(focus));
        d->interpolators.insert_or_assign(
            other.quickID(), std::make_unique<GridscanFocusInterpolator>(d->gridscanOf(other), focus, d->mode));
    }
}

void AutofocusHelper::storeZ(const Distance& z)
{
    d->measuredHeights.push_back(z);
}

void AutofocusHelper::setMeasuredValuesToInterpolator(const Location& location)
{
    d->interpolator(location).storeMeasuredData(d->measuredHeights);
    d->measuredHeights.clear();
}

void AutofocusHelper::invalidateMeasuredValues()
{
    d->measuredHeights.clear();
}

Distance AutofocusHelper::absoluteZ(const Location& location, const Size2DProperty& offset) const
{
    return d->interpolator(location).absoluteZ(offset);
}

std::vector<Position> AutofocusHelper::autofocusLocations(const Location& location, const Position& basePosition) const
{
    const GridscanFocusInterpolator& interpolator = d->interpolator(location);
    std::vector<Position> result;
    for (const Size2DProperty& offset : interpolator.focusLocations()) {
        Position point = basePosition + Position(offset.width().value(), offset.height().value(), Distance(0.0));
        point.setAxis(Axis::Z, interpolator.absoluteZ(offset));
        result.push_back(point);
    }
    return result;
}

std::optional<std::array<double, 2>> AutofocusHelper::spotCenter(const Location& location) const
{
    return d->interpolator(location).spotCenter();
}

FocusMap AutofocusHelper::currentFocus() const
{
    const Size2DProperty center(Distance(0.0), Distance(0.0), "center", "");
    FocusMap result;
    for (const Location& location : d->locations) {
        FocusInfo focus;
        focus.z = absoluteZ(location, center).count();
        focus.spotCenter = toCoordinates(spotCenter(location));
        result.perLocation.emplace(location.quickID(), focus);
    }
    result.perWell = d->initialFocus.perWell;
    return result;
}

Position AutofocusHelper::toPosition(const WellPlate& plate, const Location& location,
                                     const Size2DProperty& offset) const
{
    Position position = plate.convertToAbsolutePosition(location);
    if (isValidLocation(location))
        position.setAxis(Axis::Z, absoluteZ(location, offset));
    return position;
}

bool AutofocusHelper::isValidLocation(const Location& location) const
{
    return d->interpolators.count(location.quickID()) != 0;
}

AutofocusState AutofocusHelper::autofocusState() const
{
    return d->mode;
}

} // namespace zv::acquisition
