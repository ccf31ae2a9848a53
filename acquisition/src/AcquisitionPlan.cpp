#include "acquisition/AcquisitionPlan.h"

#include "acquisition/procedures/ZVAcquisition.h"

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/ParametrizedArea.h>

#include <chrono>

namespace zv::acquisition {

AcquisitionPlan planAreas(const ParametrizedAreaList& areas)
{
    AcquisitionPlan plan;
    bool allCornersSet = true;
    for (const ParametrizedArea& area : areas) {
        PlannedGrid grid;
        grid.area = area.areaName().value();
        for (const Size2DProperty& tile : area.gridscan())
            grid.tiles.push_back({tile.width().value().count(), tile.height().value().count()});
        grid.cornersSet = area.cornerMin().isValid() && area.cornerMax().isValid();
        if (grid.cornersSet)
            grid.wells = area.acquisitionLocations();
        allCornersSet = allCornersSet && grid.cornersSet;
        plan.grids.push_back(std::move(grid));
    }
    if (allCornersSet && !areas.empty())
        plan.pattern = areas.acquisitionLocations();
    return plan;
}

AcquisitionPlan planAcquisition(const AcquisitionSettings& settings, const PlanningInstrument& instrument)
{
    const ParametrizedAreaList& areas = settings.areas();
    AcquisitionPlan plan = planAreas(areas);
    const LocationList& requested = settings.locations();
    plan.archive = requested.empty() ? ArchiveKind::Vol : ArchiveKind::Xvol;
    plan.mode = settings.measurementPeriod().value() <= std::chrono::duration<double>(0.0)
                        && settings.measurementNumber().value() != 1
                    ? RunMode::Continuous
                    : RunMode::TimeLapse;
    const bool autofocus = settings.doAutofocus().value() && instrument.autofocusEnabled;
    plan.autofocus = !autofocus                     ? AutofocusState::NO_AUTOFOCUS
                     : instrument.hardwareAutofocus ? AutofocusState::HARDWARE_AUTOFOCUS
                                                    : AutofocusState::SOFTWARE_AUTOFOCUS;

    // The run visits the settings' locations in their order; without any, the procedure's one
    // default location where the stage stands.
    LocationList visited = requested;
    if (visited.empty())
        visited.push_back(procedure::ZVAcquisition::defaultLocation());
    for (const Location& location : visited) {
        PlannedLocation planned{location, false, -1, {}};
        planned.whereTheStageStands = requested.empty();
        const auto area = areas.areaForLocation(location);
        if (area != areas.end())
            planned.grid = static_cast<int>(area.index());
        const double x = location.centerOffset().coord(Axis::X).count();
        const double y = location.centerOffset().coord(Axis::Y).count();
        if (planned.grid < 0 || plan.grids[static_cast<std::size_t>(planned.grid)].tiles.empty()) {
            planned.tiles.push_back({x, y});
        } else {
            for (const auto& [dx, dy] : plan.grids[static_cast<std::size_t>(planned.grid)].tiles)
                planned.tiles.push_back({x + dx, y + dy});
        }
        plan.locations.push_back(std::move(planned));
    }
    return plan;
}

} // namespace zv::acquisition
