#include "acquisition/focus/DefineFocusPattern.h"

#include "acquisition/acquisition_utils.h"

#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellPlate.h>
#include <diagnostics/Diagnose.h>
#include <logging/Logger.h>
#include <zvmath/NearestNeighborsPattern.h>
#include <zvtools/Exception.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace zv::acquisition {

namespace {

std::shared_ptr<spdlog::logger> acquisitionLog()
{
    return logger::getLogger("Acquisition");
}

Location locationAt(const WellAddress& well, const Distance& z)
{
    return Location(well, Position(Distance(0.0), Distance(0.0), z), 0, "location", "Location");
}

bool sameLocation(const Location& a, const Location& b)
{
    const auto sameAxis = [&](Axis axis) { return a.centerOffset().coord(axis) == b.centerOffset().coord(axis); };
    return a.well().x().value() == b.well().x().value() && a.well().y().value() == b.well().y().value()
           && sameAxis(Axis::X) && sameAxis(Axis::Y) && sameAxis(Axis::Z)
           && a.numberWithinWell().value() == b.numberWithinWell().value();
}

} // namespace

DefineFocusPattern::DefineFocusPattern()
{
    if (const auto global = diagnostics::globalContext())
        diagnosticsContext = global->createSubcontext("DefineFocus");
}

DefineFocusPattern::~DefineFocusPattern() = default;

const std::shared_ptr<diagnostics::Context>& DefineFocusPattern::context() const
{
    return diagnosticsContext;
}

DefineFocusPattern::DefineFocusPattern(const DefineFocusPattern& other) = default;

DefineFocusPattern& DefineFocusPattern::operator=(const DefineFocusPattern& other)
{
    if (this != &other) {
        diagnosticsContext = other.diagnosticsContext;
        focusPointList = other.focusPointList;
        controlPointMap = other.controlPointMap;
        controlImageMap = other.controlImageMap;
    }
    return *this;
}

const LocationList& DefineFocusPattern::focusPoints() const
{
    return focusPointList;
}

const DefineFocusPattern::ControlPointMap& DefineFocusPattern::controlPoints() const
{
    return controlPointMap;
}

const DefineFocusPattern::ControlImageMap& DefineFocusPattern::controlImages() const
{
    return controlImageMap;
}

std::vector<int> DefineFocusPattern::indicesFor(int first, int last, unsigned int maxStep)
{
    if (last < first)
        logAndThrow<RuntimeError>(ZV_HERE, "Wrong indices: " + std::to_string(first) + " - " + std::to_string(last));
    if (first == last)
        return {first};
    // A step of 0 would divide by zero below; no two neighbours closer than one well.
    const std::uint64_t step = maxStep == 0 ? 1 : maxStep;
    const std::int64_t span = std::int64_t(last) - first;
    if (static_cast<std::uint64_t>(span) <= step)
        return {first, last};
    const auto steps = static_cast<std::int64_t>(std::ceil(double(span) / double(step)));
    std::vector<int> indices(static_cast<std::size_t>(steps + 1), 0);
    // Symmetric: each index from the low end has its mirror from the high end; the middle one of
    // an odd count is written twice and keeps the high end's value.
    for (std::int64_t i = 0; double(i) < double(steps + 1) * 0.5; ++i) {
        const auto offset = static_cast<std::int64_t>(std::round(double(i) * double(span) / double(steps)));
        indices[static_cast<std::size_t>(i)] = static_cast<int>(first + offset);
        indices[static_cast<std::size_t>(steps - i)] = static_cast<int>(last - offset);
    }
    return indices;
}

void DefineFocusPattern::generateFocusPattern(const ParametrizedAreaList& areas,
                                              const std::map<Location, FreeNavInfo>& freeNavigationLocations,
                                              const WellPlate& plate, unsigned int maxFocusStep)
{
    reset();
    const Distance z = plate.zFocusMargin().value();
    for (const auto& area : areas) {
        const std::vector<int> xs =
            indicesFor(area.cornerMin().x().value(), area.cornerMax().x().value(), maxFocusStep);
        const std::vector<int> ys =
            indicesFor(area.cornerMin().y().value(), area.cornerMax().y().value(), maxFocusStep);
        for (std::size_t i = 0; i < ys.size(); ++i) {
            for (std::size_t j = 0; j < xs.size(); ++j) {
                const int x = i % 2 == 0 ? xs[j] : xs[xs.size() - 1 - j];
                focusPointList.push_back(locationAt(WellAddress(x, ys[i], ""), z));
            }
        }
    }
    for (const auto& [spot, info] : freeNavigationLocations) {
        const Location centre = locationAt(spot.well(), Distance(0.0));
        bool inPattern = false;
        for (const auto& point : focusPointList)
            inPattern = inPattern || sameLocation(point, centre);
        if (inPattern)
            controlPointMap.try_emplace(spot.well(), FocusInfo{info.zFocus.count(), std::nullopt});
    }
}

bool DefineFocusPattern::isControlPoint(const Location& location) const
{
    return controlPointMap.count(location.well()) > 0;
}

void DefineFocusPattern::setFocusFor(const Location& location, const FocusInfo& focus)
{
    controlPointMap.insert_or_assign(location.well(), focus);
}

void DefineFocusPattern::setAFImageFor(const Location& location, const framedata::HardwareAutofocus& image)
{
    controlImageMap.insert_or_assign(location.well(), image);
}

void DefineFocusPattern::reset()
{
    controlPointMap.clear();
    controlImageMap.clear();
    focusPointList.clear();
}

void DefineFocusPattern::updateFocusLocations(const LocationList& addedLocations, const LocationList& removedLocations)
{
    std::vector<std::array<int, 2>> wells;
    wells.reserve(addedLocations.size());
    for (const auto& location : addedLocations)
        wells.push_back({location.well().x().value(), location.well().y().value()});
    const std::vector<std::uint64_t> order = nearestNeighborsPattern(wells);

    const std::shared_ptr<diagnostics::Context> context =
        diagnosticsContext ? diagnosticsContext : diagnostics::globalContext();
    focusPointList.clear();
    for (const std::uint64_t index : order) {
        const Location& location = addedLocations[static_cast<std::size_t>(index)];
        focusPointList.push_back(location);
        if (context)
            context->addDiagnostic(__FILE__, __LINE__, "add_control_point", location.well().str());
    }
    for (const auto& location : removedLocations) {
        if (controlPointMap.erase(location.well()) > 0) {
            if (context)
                context->addDiagnostic(__FILE__, __LINE__, "remove_control_point", location.well().str());
        } else {
            acquisitionLog()->warn("{}:{} Trying to remove focus point which was not in the list: {}", ZV_HERE,
                                   location.str());
        }
        controlImageMap.erase(location.well());
    }
    acquisitionLog()->info("{}:{} Added {} and removed {} control points", ZV_HERE, focusPointList.size(),
                           removedLocations.size());
}

} // namespace zv::acquisition
