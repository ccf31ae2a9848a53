#pragma once

// What a standard run does, made from its settings in one place before it starts: the places it
// visits in their order, the grid scan of each area and its tiles, the archive it writes, its mode
// and its autofocus. The front ends, the validation and the run itself read it instead of
// working these out again from the settings. Plain data: copied freely, read on any thread.

#include <definitions/acquisition/AutofocusState.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace zv {
class AcquisitionSettings;
}

namespace zv::acquisition {

class ParametrizedAreaList;

enum class ArchiveKind
{
    Vol,  // a request without locations: one file of the place where the stage stands
    Xvol, // a request with locations: the set of one file per location
};

enum class RunMode
{
    TimeLapse,  // measurementNumber visits of every location, one cycle per period
    Continuous, // a period of 0 or less and more than one measurement: one recording
};

/// The grid scan of one area, in the areas' order.
struct PlannedGrid
{
    std::string area;
    /// Each tile's offset from its location, metres (x, y), in visiting order; empty without a
    /// grid scan (the location alone is shot).
    std::vector<std::array<double, 2>> tiles;
    /// False for an area whose corners are unset (the one area of a shot where the stage stands).
    bool cornersSet = false;
    /// The area's own wells, one default location each, column by column; empty unless cornersSet.
    LocationList wells;
};

/// One place of the run, in visiting order.
struct PlannedLocation
{
    Location location;
    /// True for the one default location of a request without locations.
    bool whereTheStageStands = false;
    /// Index in AcquisitionPlan::grids of the first area holding the location's well, -1 for none.
    int grid = -1;
    /// Where each tile is shot, metres (x, y) from the well's centre: the location's offset plus
    /// the tile's, the location's own place when its area has no grid scan.
    std::vector<std::array<double, 2>> tiles;
};

struct AcquisitionPlan
{
    std::vector<PlannedLocation> locations;
    std::vector<PlannedGrid> grids;
    /// The areas' pattern, one default location per well in the serpentine over all areas, which
    /// the focus of a request is checked against; empty when an area's corners are unset.
    LocationList pattern;
    ArchiveKind archive = ArchiveKind::Vol;
    RunMode mode = RunMode::TimeLapse;
    AutofocusState autofocus = AutofocusState::NO_AUTOFOCUS;
};

/// What the instrument adds to the plan: whether it focuses at all, and by its laser spot.
struct PlanningInstrument
{
    bool autofocusEnabled = true;
    bool hardwareAutofocus = false;
};

/// The grids and the pattern of the areas alone (no locations, a .vol time-lapse without autofocus).
AcquisitionPlan planAreas(const ParametrizedAreaList& areas);
/// The whole plan of a standard run of these settings on such an instrument.
AcquisitionPlan planAcquisition(const AcquisitionSettings& settings, const PlanningInstrument& instrument);

} // namespace zv::acquisition
