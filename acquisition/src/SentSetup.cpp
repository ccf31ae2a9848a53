#include "acquisition/SentSetup.h"

#include "acquisition/AcquisitionPlan.h"

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>

#include <fmt/format.h>

#include <cmath>

namespace zv::acquisition {

namespace {

/// A field off the instrument's by more than this is another grid (metres).
constexpr double FIELD_TOLERANCE = 1e-9;

std::string plateName(const WellPlate& plate)
{
    return plate.wp_name().value().empty() ? plate.uuid().value() : plate.wp_name().value();
}

} // namespace

unsigned squareSide(std::size_t count)
{
    unsigned n = 0;
    while (static_cast<std::size_t>(n + 1) * (n + 1) <= count)
        ++n;
    return n;
}

void completeSetup(SetupMetadata& setup, const LocationList& visited, const InstrumentFrame& frame)
{
    AcquisitionSettings& settings = setup.acquisitionSettings();
    settings.locations() = settings.areas().generateAcquisitionPattern(visited);
    settings.wellplate() = frame.plate;
    setup.gridscanOverlap().setValue(frame.overlap);
    ParametrizedAreaList& areas = settings.areas();
    for (std::size_t i = 0; i < areas.size(); ++i) {
        ParametrizedArea& area = areas[i];
        const unsigned side = squareSide(area.gridscan().size());
        area.gridscan() = GridScan::generateGridscan(side, side, frame.vectors);
    }
}

std::string sentSetupProblem(SetupMetadata& setup, const InstrumentFrame& frame)
{
    AcquisitionSettings& settings = setup.acquisitionSettings();
    ParametrizedAreaList& areas = settings.areas();
    const LocationList& locations = settings.locations();
    // Without areas to visit (or with areas whose corners are not set) the run goes where the
    // stage stands: no locations is then the set-up itself.
    if (locations.empty() && !planAreas(areas).pattern.empty())
        return "The set-up has no locations to visit";
    for (const Location& location : locations) {
        if (areas.areaForLocation(location) == areas.end())
            return "The location " + location.str() + " lies in no area of the set-up";
    }
    const WellPlate& plate = settings.wellplate();
    if (plate.uuid().value() == WellPlate::emptyUUID)
        return "The set-up has no plate";
    if (plate != frame.plate) {
        if (plateName(plate) == plateName(frame.plate))
            return "The set-up's plate " + plateName(plate) + " differs from the plate loaded: choose the plate again";
        return "The set-up's plate " + plateName(plate) + " is not the plate loaded (" + plateName(frame.plate) + ")";
    }
    if (setup.gridscanOverlap().value() != frame.overlap)
        return fmt::format("The set-up's grid scan overlap {} is not the instrument's ({})",
                           setup.gridscanOverlap().value(), frame.overlap);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        GridScan& grid = areas[i].gridscan();
        const std::string area = areas[i].areaName().value();
        const unsigned side = squareSide(grid.size());
        if (static_cast<std::size_t>(side) * side != grid.size())
            return fmt::format("The grid scan of area {} has {} fields: a grid scan is a square of fields", area,
                               grid.size());
        const GridScan instrument = GridScan::generateGridscan(side, side, frame.vectors);
        for (std::size_t field = 0; field < grid.size(); ++field) {
            const double dx = grid[field].width().value().count() - instrument[field].width().value().count();
            const double dy = grid[field].height().value().count() - instrument[field].height().value().count();
            // A NaN is off too.
            if (!(std::abs(dx) <= FIELD_TOLERANCE && std::abs(dy) <= FIELD_TOLERANCE))
                return fmt::format("The grid scan of area {} does not step by the instrument's translation vectors "
                                   "(field {} of {})",
                                   area, field + 1, grid.size());
        }
        grid.setCellWidth(instrument.cellWidth());
        grid.setCellHeight(instrument.cellHeight());
    }
    return {};
}

} // namespace zv::acquisition
