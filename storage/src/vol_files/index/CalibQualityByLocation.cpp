/*
 * Holds the calibration and focus quality measured for one cycle at one location, as named
 * children of a property group. The qualities are enums at construction but are kept as text.
 * Direct construction and loading from a stored group both end in makeChildren, so the accessors
 * can rely on the same four children.
 */
#include "storage/vol_files/index/CalibQualityByLocation.h"

#include "storage/LogAndThrow.h"

#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

namespace zv::storage {

namespace {

using StringProperty = SimpleProperty<std::string>;
using IntProperty = NumericProperty<int>;

const std::string CALIBRATION_METADATA_KEY = "calibration_metadata";
const std::string CYCLE_ID_KEY = "cycle_id";
const std::string CALIB_QUALITY_KEY = "calib_quality";
const std::string FOCUS_QUALITY_KEY = "focus_quality";

// The location is cloned, so later changes to the caller's object do not reach the record. It goes
// in under its own name, and location() looks for Location::prop_key(), so the argument has to
// bear that name.
GroupProperty::Children makeChildren(int cycle, const Location& location, CalibrationQuality calib, FocusQuality focus)
{
    return {location.clone(), std::make_shared<IntProperty>(cycle, CYCLE_ID_KEY, ""),
            std::make_shared<StringProperty>(calibQualityToString(calib), CALIB_QUALITY_KEY, ""),
            std::make_shared<StringProperty>(focusQualityToString(focus), FOCUS_QUALITY_KEY, "")};
}

GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    // The read order decides which key a damaged record names first.
    const FocusQuality focus = focusQualityFromString(
        childOrDefault<StringProperty>(group, FOCUS_QUALITY_KEY, focusQualityToString(FocusQuality::Unknown)).value());
    // Focus quality falls back to Unknown when its key is absent; calibration quality, location
    // and cycle have no fallback.
    const CalibrationQuality calib = calibQualityFromString(childAs<StringProperty>(group, CALIB_QUALITY_KEY).value());
    const Location location = readChild<Location>(group, Location::prop_key());
    const int cycle = childAs<IntProperty>(group, CYCLE_ID_KEY).value();
    // The texts have been parsed to enums and are written out again here, so the record holds the
    // spelling of the ToString functions. Other children of the group are left behind.
    return makeChildren(cycle, location, calib, focus);
}

} // namespace

CalibQualityByLocation::CalibQualityByLocation(int cycle, const Location& location, CalibrationQuality calib,
                                               FocusQuality focus)
    : GroupProperty(makeChildren(cycle, location, calib, focus), CALIBRATION_METADATA_KEY, "")
{
}

CalibQualityByLocation::CalibQualityByLocation(const GroupProperty& group)
    : GroupProperty(childrenFromGroup(group), CALIBRATION_METADATA_KEY, "")
{
}

CalibQualityByLocation::CalibQualityByLocation() : GroupProperty({}, CALIBRATION_METADATA_KEY, "")
{
    // Always throws, so no record without its four children can exist.
    logAndThrow<LogicError>(ZV_HERE, "Cannot generate default instance. This is here for compilation purposes.");
}

CalibQualityByLocation::CalibQualityByLocation(const CalibQualityByLocation& other) = default;

// Records are values: a move copies, so the source stays whole.
CalibQualityByLocation::CalibQualityByLocation(CalibQualityByLocation&& other) : GroupProperty(other) {}

CalibQualityByLocation::~CalibQualityByLocation() = default;

SimpleProperty<std::string>& CalibQualityByLocation::calibQuality()
{
    // Hands out the stored text, not the enum. Anything set through it should come from
    // calibQualityToString, because loading parses the text back with calibQualityFromString.
    return dynamic_cast<StringProperty&>(*at(CALIB_QUALITY_KEY));
}

const SimpleProperty<std::string>& CalibQualityByLocation::calibQuality() const
{
    return dynamic_cast<const StringProperty&>(*at(CALIB_QUALITY_KEY));
}

SimpleProperty<std::string>& CalibQualityByLocation::focusQuality()
{
    return dynamic_cast<StringProperty&>(*at(FOCUS_QUALITY_KEY));
}

const SimpleProperty<std::string>& CalibQualityByLocation::focusQuality() const
{
    return dynamic_cast<const StringProperty&>(*at(FOCUS_QUALITY_KEY));
}

NumericProperty<int>& CalibQualityByLocation::cycleID()
{
    return dynamic_cast<IntProperty&>(*at(CYCLE_ID_KEY));
}

const NumericProperty<int>& CalibQualityByLocation::cycleID() const
{
    return dynamic_cast<const IntProperty&>(*at(CYCLE_ID_KEY));
}

Location& CalibQualityByLocation::location()
{
    // The reference cast throws std::bad_cast if the child is not a Location, which is why loading
    // rebuilds it with readChild.
    return dynamic_cast<Location&>(*at(Location::prop_key()));
}

const Location& CalibQualityByLocation::location() const
{
    return dynamic_cast<const Location&>(*at(Location::prop_key()));
}

std::shared_ptr<Property> CalibQualityByLocation::clone() const
{
    return std::make_shared<CalibQualityByLocation>(*this);
}

} // namespace zv::storage
