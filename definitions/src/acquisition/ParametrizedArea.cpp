/*
 * Describes rectangles of wells with their scan settings as property groups, and turns one or
 * several of them into an ordered list of locations to acquire. An area's values live in child
 * properties found by key, which the accessors cast back to their types. Pattern generation checks
 * the corners, groups the user's locations by well, then walks the wells and takes either the
 * user's locations or one placeholder. A single area is walked column by column in one direction,
 * a list of areas in a serpentine.
 */
#include "definitions/acquisition/ParametrizedArea.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <map>
#include <utility>

namespace zv::acquisition {

namespace {

using definitions::logAndThrow;

const std::string AREA_KEY = "parametrized_area";
const std::string AREA_LIST_KEY = "parametrized_areas";
const std::string USER_ANNOTATIONS_KEY = "user_annotations";
const std::string AREA_NAME_KEY = "area_name";
const std::string RI_FIRE_EACH_KEY = "ri_fire_each";
const std::string CORNER_MIN_KEY = "corner_min";
const std::string CORNER_MAX_KEY = "corner_max";
const std::string GLOBAL_AREA_NAME = "Global";
const std::string LOCATIONS_AREA_NAME = "Area";

using Well = std::pair<int, int>; // column, row
using LocationsByWell = std::map<Well, std::vector<Location>>;

// Collects the user's locations per well so that the raster can look them up by column and row.
// Wells without a location get no entry, which visitWell reads as a request for a placeholder.
LocationsByWell groupByWell(const LocationList& locations)
{
    LocationsByWell groups;
    for (const auto& location : locations)
        groups[{location.well().x().value(), location.well().y().value()}].push_back(location);
    for (auto& entry : groups) {
        // The stable sort keeps the user's order among equal numbers: 2a, 0, 2b becomes 0, 2a, 2b.
        std::stable_sort(entry.second.begin(), entry.second.end(), [](const Location& a, const Location& b) {
            return a.numberWithinWell().value() < b.numberWithinWell().value();
        });
    }
    return groups;
}

// Adds what one well contributes to the pattern: all its user locations in sorted order or, if it
// has none, one default location. A visited well therefore never vanishes from the pattern.
void visitWell(const LocationsByWell& groups, int column, int row, std::vector<Location>& pattern)
{
    const auto found = groups.find({column, row});
    if (found != groups.end()) {
        pattern.insert(pattern.end(), found->second.begin(), found->second.end());
        return;
    }
    // The placeholder carries the well address and a default Position, so wells the user did not
    // touch are still acquired.
    pattern.emplace_back(WellAddress(column, row, std::string()), Position(), 0, "location", "Location");
}

// Both pattern generators call this before their loops, because unset corners hold a sentinel that
// cannot serve as a loop bound.
void requireValidCorners(const ParametrizedArea& area)
{
    if (!area.cornerMin().isValid() || !area.cornerMax().isValid()) {
        const std::string message = "Invalid corner detected";
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
}

// Builds the children of an area under the keys that the accessors and areaFromGroup look up; a
// key changed in one place must change in all. Grid scan, fluorescence settings and annotations
// are cloned, so the area gets its own copies and not the caller's objects.
GroupProperty::Children makeChildren(const std::string& areaName, const GridScan& gridscan, int riFireEach,
                                     const FluoParametersList& fluoConfiguration, const WellAddress& corner1,
                                     const WellAddress& corner2,
                                     const ParametrizedArea::UserAnnotations& userAnnotations)
{
    // The two corners may be any opposite pair, since the smaller and larger coordinates are
    // picked per axis: (5,1) and (2,4) are stored as minimum (2,1) and maximum (5,4). Two unset
    // corners come out unset, so the sentinel survives this step.
    const int x1 = corner1.x().value();
    const int y1 = corner1.y().value();
    const int x2 = corner2.x().value();
    const int y2 = corner2.y().value();
    return {std::make_shared<SimpleProperty<std::string>>(areaName, AREA_NAME_KEY, std::string()),
            gridscan.clone(),
            std::make_shared<NumericProperty<int>>(riFireEach, RI_FIRE_EACH_KEY, std::string(), 0),
            fluoConfiguration.clone(),
            std::make_shared<WellAddress>(std::min(x1, x2), std::min(y1, y2), CORNER_MIN_KEY),
            std::make_shared<WellAddress>(std::max(x1, x2), std::max(y1, y2), CORNER_MAX_KEY),
            userAnnotations.clone()};
}

} // namespace

// ---- UserAnnotations ----------------------------------------------------------------------

namespace {

// Returns its argument so that the check can run inside the constructor's initializer list, before
// the base class is built from a group with another name.
const GroupProperty& checkedAnnotations(const GroupProperty& group)
{
    if (group.name() != USER_ANNOTATIONS_KEY)
        throw ValidationError("Expected UserAnnotations key to be " + USER_ANNOTATIONS_KEY + " but got "
                              + group.name());
    return group;
}

} // namespace

ParametrizedArea::UserAnnotations::UserAnnotations() : GroupProperty(Children(), USER_ANNOTATIONS_KEY, std::string())
{
    setDisplayName(std::string());
}

ParametrizedArea::UserAnnotations::UserAnnotations(const GroupProperty& group)
    : GroupProperty(checkedAnnotations(group))
{
}

ParametrizedArea::UserAnnotations::UserAnnotations(const UserAnnotations& other) = default;

ParametrizedArea::UserAnnotations& ParametrizedArea::UserAnnotations::operator=(const UserAnnotations& other)
{
    // Children are held through shared pointers, so they are cloned to keep later edits of one
    // object from showing up in the other. Self-assignment is skipped as there is nothing to copy.
    if (this != &other)
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

ParametrizedArea::UserAnnotations::~UserAnnotations() = default;

const std::string& ParametrizedArea::UserAnnotations::prop_key()
{
    return USER_ANNOTATIONS_KEY;
}

std::shared_ptr<Property> ParametrizedArea::UserAnnotations::clone() const
{
    return std::make_shared<UserAnnotations>(*this);
}

// ---- ParametrizedArea ---------------------------------------------------------------------

ParametrizedArea::ParametrizedArea(const std::string& areaName, const GridScan& gridscan, int riFireEach,
                                   const FluoParametersList& fluoConfiguration, const WellAddress& corner1,
                                   const WellAddress& corner2, const UserAnnotations& userAnnotations)
    : GroupProperty(makeChildren(areaName, gridscan, riFireEach, fluoConfiguration, corner1, corner2, userAnnotations),
                    AREA_KEY, std::string())
{
    setDisplayName(std::string());
}

// Makes the area named "Global", which has settings but no rectangle yet. Its corners are the
// unset sentinel, so asking it for a pattern throws until real corners are assigned.
ParametrizedArea::ParametrizedArea(const FluoParametersList& fluoConfiguration)
    : ParametrizedArea(GLOBAL_AREA_NAME, GridScan(), 1, fluoConfiguration,
                       WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, std::string()),
                       WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, std::string()),
                       UserAnnotations())
{
}

namespace {

// Reads the children of a generic group into typed values and builds a fresh area from them. Going
// through the main constructor sorts the corners again and puts the children under the expected
// keys; other direct children of the group are not carried over.
ParametrizedArea areaFromGroup(const GroupProperty& group)
{
    const std::string name = childAs<SimpleProperty<std::string>>(group, AREA_NAME_KEY).value();
    const GridScan gridscan = readChild<GridScan>(group, GridScan::prop_key());
    // A group without this entry reads as 1, the same value the other ways of creating an area
    // use.
    const int riFireEach = childOrDefault<NumericProperty<int>>(group, RI_FIRE_EACH_KEY, 1).value();
    const FluoParametersList fluo = readChild<FluoParametersList>(group, FluoParametersList::prop_key());
    const WellAddress cornerMin = readChild<WellAddress>(group, CORNER_MIN_KEY);
    const WellAddress cornerMax = readChild<WellAddress>(group, CORNER_MAX_KEY);
    const auto annotations = readChild<ParametrizedArea::UserAnnotations>(group, USER_ANNOTATIONS_KEY);
    return ParametrizedArea(name, gridscan, riFireEach, fluo, cornerMin, cornerMax, annotations);
}

} // namespace

ParametrizedArea::ParametrizedArea(const GroupProperty& group) : ParametrizedArea(areaFromGroup(group)) {}

ParametrizedArea::ParametrizedArea(const ParametrizedArea& other) = default;

ParametrizedArea& ParametrizedArea::operator=(const ParametrizedArea& other)
{
    // As for the annotations, cloning gives this area its own children, so the two areas can be
    // edited independently afterwards.
    if (this != &other)
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

ParametrizedArea::~ParametrizedArea() = default;

const std::string& ParametrizedArea::prop_key()
{
    return AREA_KEY;
}

// Defines the mutable and the const accessor for one child. The child is found by key and returned
// by reference, so writing through the mutable form changes the area itself. The reference cast
// throws std::bad_cast if the child has another type. Corner order is established at construction
// and not checked here, so code that moves a corner must keep the minimum at or below the maximum.
#define ZV_AREA_ACCESSOR(Type, name, key)                                                                              \
    Type& ParametrizedArea::name()                                                                                     \
    {                                                                                                                  \
        return dynamic_cast<Type&>(*at(key));                                                                          \
    }                                                                                                                  \
    const Type& ParametrizedArea::name() const                                                                         \
    {                                                                                                                  \
        return dynamic_cast<const Type&>(*at(key));                                                                    \
    }

ZV_AREA_ACCESSOR(SimpleProperty<std::string>, areaName, AREA_NAME_KEY)
ZV_AREA_ACCESSOR(GridScan, gridscan, GridScan::prop_key())
ZV_AREA_ACCESSOR(NumericProperty<int>, riFireEach, RI_FIRE_EACH_KEY)
ZV_AREA_ACCESSOR(FluoParametersList, fluoConfiguration, FluoParametersList::prop_key())
ZV_AREA_ACCESSOR(WellAddress, cornerMin, CORNER_MIN_KEY)
ZV_AREA_ACCESSOR(WellAddress, cornerMax, CORNER_MAX_KEY)
ZV_AREA_ACCESSOR(ParametrizedArea::UserAnnotations, userAnnotations, USER_ANNOTATIONS_KEY)

#undef ZV_AREA_ACCESSOR

ParametrizedArea ParametrizedArea::createFromLocations(const LocationList& locations)
{
    // Without a location there is no rectangle: its corners would break the well-address limits.
    if (locations.empty()) {
        const std::string message = "Cannot create an area from an empty location list";
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    // The bounds start inverted so that the first location replaces all four. Wells (3,2) and
    // (1,5) give corners (1,2) and (3,5).
    int minColumn = WellAddress::INVALID_COORD;
    int minRow = WellAddress::INVALID_COORD;
    int maxColumn = -WellAddress::INVALID_COORD;
    int maxRow = -WellAddress::INVALID_COORD;
    for (const auto& location : locations) {
        minColumn = std::min(minColumn, location.well().x().value());
        maxColumn = std::max(maxColumn, location.well().x().value());
        minRow = std::min(minRow, location.well().y().value());
        maxRow = std::max(maxRow, location.well().y().value());
    }
    // The result covers the whole enclosing rectangle, including wells that hold none of the given
    // locations. Scan and fluorescence settings start out empty.
    return ParametrizedArea(LOCATIONS_AREA_NAME, GridScan(), 1, FluoParametersList(),
                            WellAddress(minColumn, minRow, std::string()),
                            WellAddress(maxColumn, maxRow, std::string()), UserAnnotations());
}

// Lists the wells of this one area, each column from its lowest to its highest row. The walk is
// driven by the rectangle, so user locations outside it are dropped. In a 2 by 2 area with three
// locations in one well the result has 3 + 3 = 6 entries.
LocationList ParametrizedArea::generateAcquisitionPattern(const LocationList& userLocations) const
{
    // An unset corner would make the raster run over 2^31 columns.
    requireValidCorners(*this);
    const LocationsByWell groups = groupByWell(userLocations);
    std::vector<Location> pattern;
    for (int column = cornerMin().x().value(); column <= cornerMax().x().value(); ++column) {
        for (int row = cornerMin().y().value(); row <= cornerMax().y().value(); ++row)
            visitWell(groups, column, row, pattern);
    }
    return LocationList(pattern);
}

LocationList ParametrizedArea::acquisitionLocations() const
{
    // Without user locations each well yields one placeholder, so a 3 by 2 area gives 6 entries.
    return generateAcquisitionPattern(LocationList());
}

std::shared_ptr<Property> ParametrizedArea::clone() const
{
    return std::make_shared<ParametrizedArea>(*this);
}

// ---- ParametrizedAreaList -----------------------------------------------------------------

ParametrizedAreaList::ParametrizedAreaList() : ParametrizedAreaList(std::vector<ParametrizedArea>()) {}

ParametrizedAreaList::ParametrizedAreaList(const ParametrizedArea& area)
    : ParametrizedAreaList(std::vector<ParametrizedArea>{area})
{
}

ParametrizedAreaList::ParametrizedAreaList(const std::vector<ParametrizedArea>& areas)
    : ListProperty<ParametrizedArea>(areas, AREA_LIST_KEY, std::string())
{
    setDisplayName(std::string());
}

ParametrizedAreaList::ParametrizedAreaList(const GroupProperty& group) : ListProperty<ParametrizedArea>(group) {}

ParametrizedAreaList::ParametrizedAreaList(const ParametrizedAreaList& other) = default;

ParametrizedAreaList& ParametrizedAreaList::operator=(const ParametrizedAreaList& other)
{
    ListProperty<ParametrizedArea>::operator=(other);
    return *this;
}

ParametrizedAreaList::~ParametrizedAreaList() = default;

const std::string& ParametrizedAreaList::prop_key()
{
    return AREA_LIST_KEY;
}

// Looks up the area by the location's well alone; its position inside the well plays no part. The
// result is end() if no area holds the well, so compare before dereferencing.
ParametrizedAreaList::iterator ParametrizedAreaList::areaForLocation(const Location& location) const
{
    return firstAreaContaining(location.well().x().value(), location.well().y().value());
}

// Corners are inclusive, and where areas overlap the first one in list order wins, so reordering
// the list can change which settings apply to a shared well. An area with unset corners matches no
// valid well, because its minimum lies above any valid coordinate.
ParametrizedAreaList::iterator ParametrizedAreaList::firstAreaContaining(int column, int row) const
{
    for (auto it = begin(); it != end(); ++it) {
        const ParametrizedArea& area = *it;
        if (area.cornerMin().x().value() <= column && column <= area.cornerMax().x().value()
            && area.cornerMin().y().value() <= row && row <= area.cornerMax().y().value())
            return it;
    }
    return end();
}

// Merges all areas into one path over their common enclosing rectangle. An empty list gives an
// empty result and a warning, whereas one area with unset corners makes the whole call throw.
LocationList ParametrizedAreaList::generateAcquisitionPattern(const LocationList& userLocations) const
{
    const auto log = logger::getLogger("Definitions");
    if (empty()) {
        log->warn("{}:{} No areas defined, returning empty location list", ZV_HERE);
        return LocationList();
    }
    // All areas are checked before the extents are taken, since a single unset corner would
    // stretch the common rectangle to the sentinel.
    for (const auto& area : *this)
        requireValidCorners(area);

    int minColumn = WellAddress::INVALID_COORD;
    int minRow = WellAddress::INVALID_COORD;
    int maxColumn = -WellAddress::INVALID_COORD;
    int maxRow = -WellAddress::INVALID_COORD;
    // Minimum corners feed the minima and maximum corners the maxima, which is enough because
    // makeChildren stores each pair in order.
    for (const auto& area : *this) {
        minColumn = std::min(minColumn, area.cornerMin().x().value());
        minRow = std::min(minRow, area.cornerMin().y().value());
        maxColumn = std::max(maxColumn, area.cornerMax().x().value());
        maxRow = std::max(maxRow, area.cornerMax().y().value());
    }
    log->trace("{}:{} {},{} -> {},{}", ZV_HERE, minColumn, minRow, maxColumn, maxRow);

    // Grouping happens once for all areas, so a location is found by its well whichever area
    // covers it.
    const LocationsByWell groups = groupByWell(userLocations);
    std::vector<Location> pattern;
    // Valid corners are below the largest int, so one step past either end still fits.
    bool ascending = true;
    // Rows alternate in direction so that the path does not jump back at the end of a column.
    // Columns 0 to 1 with rows 0 to 2 are visited as (0,0), (0,1), (0,2), (1,2), (1,1), (1,0).
    for (int column = minColumn; column <= maxColumn; ++column) {
        const int first = ascending ? minRow : maxRow;
        // The end is one step beyond the last row in the direction of travel: for rows 0 to 2 it
        // is 3 going up and -1 going down.
        const int pastLast = ascending ? maxRow + 1 : minRow - 1;
        const int step = ascending ? 1 : -1;
        log->trace("{}:{} x={}, y1={}, y2={}, yInc={}", ZV_HERE, column, first, pastLast, step);
        // The loop stops on equality because the step may be negative, so it relies on minRow not
        // exceeding maxRow.
        for (int row = first; row != pastLast; row += step) {
            // Wells of the common rectangle that lie in no area are skipped, and a well shared by
            // several areas is visited once. Areas (0,0) to (1,1) and (1,1) to (2,2) span 9 wells,
            // of which 4 + 4 - 1 = 7 are visited.
            if (firstAreaContaining(column, row) != end())
                visitWell(groups, column, row, pattern);
        }
        // The direction flips after each column, even one that added no well, so it depends on the
        // distance from minColumn and not on what was visited.
        ascending = !ascending;
    }
    return LocationList(pattern);
}

LocationList ParametrizedAreaList::acquisitionLocations() const
{
    // This gives one placeholder per covered well, which BoundingBoxValidation uses as the extent
    // and the well count of the planned pattern.
    return generateAcquisitionPattern(LocationList());
}

std::shared_ptr<Property> ParametrizedAreaList::clone() const
{
    return std::make_shared<ParametrizedAreaList>(*this);
}

} // namespace zv::acquisition
