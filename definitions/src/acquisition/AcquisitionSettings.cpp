/*
 * Holds the settings of an acquisition as a property group: timing, mounting medium, save path,
 * locations, plate, autofocus and areas. Every usable constructor gets its children from
 * makeChildren, either from given values or from a stored group whose older forms are converted on
 * the way. The constructors do not check ranges themselves; the static check functions do that for
 * values about to be used. The accessors find children by key and return references, which
 * updateVolToXvol uses to rewrite a record in place.
 */
#include "definitions/acquisition/AcquisitionSettings.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"
#include "definitions/stage/WellplateCatalogue.h"

#include <foundation/PathUtils.h>
#include <properties/ChildAccess.h>
#include <properties/ValidationError.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>

namespace zv {

namespace {

using definitions::logAndThrow;
using Seconds = AcquisitionSettings::Seconds;
using PathProperty = SimpleProperty<boost::filesystem::path>;

const std::string ACQUISITION_SETTINGS_KEY = "acquisition_settings";
const std::string MEASUREMENT_PERIOD_KEY = "measurement_period";
const std::string MEASUREMENT_NUMBER_KEY = "measurement_number";
const std::string LAST_KNOWN_CYCLE_KEY = "last_known_cycle";
const std::string MOUNTING_MEDIUM_NAME_KEY = "mounting_medium_name";
const std::string MOUNTING_MEDIUM_RI_KEY = "mounting_medium_ri";
const std::string FORCE_CALIBRATION_KEY = "force_calibration";
const std::string SAVE_PATH_KEY = "save_path";
const std::string DO_AUTOFOCUS_KEY = "do_autofocus";

// The one place that fixes keys and child types; the accessors further down cast to the same
// types. The last known cycle has a lower limit of -1, the value used when no cycle is known yet.
// Locations, plate and areas are cloned, so the new record does not share them with the caller's
// objects.
GroupProperty::Children makeChildren(Seconds measurementPeriod, int measurementNumber, int lastKnownCycle,
                                     const std::string& mountingMediumName, RIType mountingMediumRI,
                                     bool forceCalibration, const boost::filesystem::path& savePath,
                                     const LocationList& locations, const WellPlate& wellplate, bool doAutofocus,
                                     const acquisition::ParametrizedAreaList& areas)
{
    const std::string noName;
    return {std::make_shared<NumericProperty<Seconds>>(measurementPeriod, MEASUREMENT_PERIOD_KEY, noName),
            std::make_shared<NumericProperty<int>>(measurementNumber, MEASUREMENT_NUMBER_KEY, noName),
            std::make_shared<NumericProperty<int>>(lastKnownCycle, LAST_KNOWN_CYCLE_KEY, noName, -1),
            std::make_shared<SimpleProperty<std::string>>(mountingMediumName, MOUNTING_MEDIUM_NAME_KEY, noName),
            std::make_shared<NumericProperty<RIType>>(mountingMediumRI, MOUNTING_MEDIUM_RI_KEY, noName),
            std::make_shared<SimpleProperty<bool>>(forceCalibration, FORCE_CALIBRATION_KEY, noName),
            std::make_shared<PathProperty>(savePath, SAVE_PATH_KEY, noName),
            locations.clone(),
            wellplate.clone(),
            std::make_shared<SimpleProperty<bool>>(doAutofocus, DO_AUTOFOCUS_KEY, noName),
            areas.clone()};
}

// Wraps one fluorescence configuration in a list with a single area, with an empty name and a
// default grid scan. Both corners have the invalid coordinate, meaning no well has been assigned;
// updateVolToXvol later recognises that value and fills it in.
acquisition::ParametrizedAreaList singleArea(int riFireEach, const FluoParametersList& fluoConfiguration)
{
    const WellAddress unset(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, std::string());
    return acquisition::ParametrizedAreaList(
        acquisition::ParametrizedArea(std::string(), acquisition::GridScan(), riFireEach, fluoConfiguration, unset,
                                      unset, acquisition::ParametrizedArea::UserAnnotations()));
}

// Converts a stored group, possibly an older one, into the current children. Areas, autofocus,
// plate, locations and last known cycle have defaults for groups that lack them. Force
// calibration, medium name, refractive index and measurement number have none and must be present
// with the expected type. Since the result goes through makeChildren, a loaded record has the same
// layout as a new one.
GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    const auto areas = childOrDefault<acquisition::ParametrizedAreaList>(
        group, acquisition::ParametrizedAreaList::prop_key(), acquisition::ParametrizedAreaList());
    const bool doAutofocus = childOrDefault<SimpleProperty<bool>>(group, DO_AUTOFOCUS_KEY, false).value();
    const auto wellplate = childOrDefault<WellPlate>(group, WellPlate::prop_key(), WellPlate());
    const auto locations = childOrDefault<LocationList>(group, LocationList::prop_key(), LocationList());
    // Stored as plain text once read back from JSON.
    const boost::filesystem::path savePath =
        childOrDefault<PathProperty>(group, SAVE_PATH_KEY, std::function<boost::filesystem::path()>([&group] {
                                         // The fallback reads the same key again, as a string, and
                                         // turns the text into a path.
                                         return pathFromString(
                                             childAs<SimpleProperty<std::string>>(group, SAVE_PATH_KEY).value());
                                     }))
            .value();
    const bool forceCalibration = childAs<SimpleProperty<bool>>(group, FORCE_CALIBRATION_KEY).value();
    const RIType ri = childAs<NumericProperty<RIType>>(group, MOUNTING_MEDIUM_RI_KEY).value();
    const std::string mediumName = childAs<SimpleProperty<std::string>>(group, MOUNTING_MEDIUM_NAME_KEY).value();
    const int lastKnownCycle = childOrDefault<NumericProperty<int>>(group, LAST_KNOWN_CYCLE_KEY, -1).value();
    const int measurementNumber = childAs<NumericProperty<int>>(group, MEASUREMENT_NUMBER_KEY).value();
    // Older records held the period as int milliseconds.
    const Seconds period =
        childOrDefault<NumericProperty<Seconds>>(
            group, MEASUREMENT_PERIOD_KEY, std::function<Seconds()>([&group] {
                // Dividing by 1000.0 and not by an integer keeps fractions: a stored 1500 becomes
                // 1.5 s, not 1 s.
                return Seconds(childAs<NumericProperty<int>>(group, MEASUREMENT_PERIOD_KEY).value() / 1000.0);
            }))
            .value();
    return makeChildren(period, measurementNumber, lastKnownCycle, mediumName, ri, forceCalibration, savePath,
                        locations, wellplate, doAutofocus, areas);
}

} // namespace

AcquisitionSettings::AcquisitionSettings(Seconds measurementPeriod, int measurementNumber, int lastKnownCycle,
                                         const std::string& mountingMediumName, RIType mountingMediumRI,
                                         bool forceCalibration, const boost::filesystem::path& savePath,
                                         const LocationList& locations, const WellPlate& wellplate, bool doAutofocus,
                                         const acquisition::ParametrizedAreaList& areas)
    : GroupProperty(makeChildren(measurementPeriod, measurementNumber, lastKnownCycle, mountingMediumName,
                                 mountingMediumRI, forceCalibration, savePath, locations, wellplate, doAutofocus,
                                 areas),
                    ACQUISITION_SETTINGS_KEY, std::string())
{
    // Sets the display name explicitly to empty once the base group is built, as the constructor
    // from a stored group also does.
    setDisplayName(std::string());
}

// Builds settings from a single fluorescence configuration, with no locations, a default plate and
// autofocus off. The configuration and riFireEach end up in one area made by singleArea. This is
// the shape updateVolToXvol expects: no location, exactly one area and a plate without a name.
AcquisitionSettings::AcquisitionSettings(Seconds measurementPeriod, int measurementNumber, int lastKnownCycle,
                                         int riFireEach, const std::string& mountingMediumName, RIType mountingMediumRI,
                                         bool forceCalibration, const FluoParametersList& fluoConfiguration,
                                         const boost::filesystem::path& savePath)
    : AcquisitionSettings(measurementPeriod, measurementNumber, lastKnownCycle, mountingMediumName, mountingMediumRI,
                          forceCalibration, savePath, LocationList(), WellPlate(), false,
                          singleArea(riFireEach, fluoConfiguration))
{
}

// The record takes the fixed settings key as its name, whatever the stored group was called.
AcquisitionSettings::AcquisitionSettings(const GroupProperty& group)
    : GroupProperty(childrenFromGroup(group), ACQUISITION_SETTINGS_KEY, std::string())
{
    setDisplayName(std::string());
}

// Lets code that requires a default constructor compile, but calling it logs an error and throws a
// LogicError, so no settings without children can be obtained.
AcquisitionSettings::AcquisitionSettings() : GroupProperty(Children(), ACQUISITION_SETTINGS_KEY, std::string())
{
    const std::string message =
        "Can't construct an invalid AcquisitionSettings. This is here for compilation purposes.";
    logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

AcquisitionSettings::AcquisitionSettings(const AcquisitionSettings& other) = default;

AcquisitionSettings& AcquisitionSettings::operator=(const AcquisitionSettings& other)
{
    // The other record's children are cloned before they are installed. Child references obtained
    // from this record earlier should be fetched again after an assignment.
    if (this != &other)
        setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

AcquisitionSettings::~AcquisitionSettings() = default;

// Throws a ValidationError for a period that is negative, infinite or NaN, and returns quietly
// otherwise.
void AcquisitionSettings::checkMeasurementPeriod(Seconds measurementPeriod, int measurementNumber)
{
    // With one measurement there is no interval to wait, so the period is ignored whatever it
    // holds. For other counts 0.0 is allowed. The finite test is what rejects infinity, which
    // would pass the comparison with 0.
    if (measurementNumber == 1 || (std::isfinite(measurementPeriod.count()) && measurementPeriod.count() >= 0.0))
        return;
    const std::string message = fmt::format("Value {} is not a measurement period (a finite number of seconds, at "
                                            "least 0) for property {}",
                                            measurementPeriod.count(), MEASUREMENT_PERIOD_KEY);
    logAndThrow<ValidationError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

// Checks the period first, then the count, then the refractive index. The first bad value throws,
// so one call reports one problem at most. The values come in as arguments, which lets a caller
// test them before storing them in a record.
void AcquisitionSettings::checkNewValues(Seconds measurementPeriod, int measurementNumber, RIType mountingMediumRI)
{
    checkMeasurementPeriod(measurementPeriod, measurementNumber);
    std::string message;
    // Accepts 1, 2, 3 and so on, plus -1 for an open-ended acquisition; 0 and -2 are refused.
    if (measurementNumber < 1 && measurementNumber != -1)
        message = "Value " + std::to_string(measurementNumber)
                  + " is not a number of measurements (at least 1, or -1 until stopped) for property "
                  + MEASUREMENT_NUMBER_KEY;
    else if (!std::isfinite(static_cast<double>(mountingMediumRI)) || mountingMediumRI < RIType(1.0))
        message = fmt::format("Value {} is not the refractive index of a medium (a finite value of at least 1) for "
                              "property {}",
                              static_cast<double>(mountingMediumRI), MOUNTING_MEDIUM_RI_KEY);
    if (!message.empty())
        logAndThrow<ValidationError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

const std::string& AcquisitionSettings::prop_key()
{
    return ACQUISITION_SETTINGS_KEY;
}

// Generates the const and non-const accessor for one child. The type must be the one makeChildren
// or the child's clone creates for that key, since the reference cast throws std::bad_cast on a
// mismatch. The macro is undefined after use.
#define ZV_SETTINGS_ACCESSOR(Type, name, key)                                                                          \
    Type& AcquisitionSettings::name()                                                                                  \
    {                                                                                                                  \
        return dynamic_cast<Type&>(*at(key));                                                                          \
    }                                                                                                                  \
    const Type& AcquisitionSettings::name() const                                                                      \
    {                                                                                                                  \
        return dynamic_cast<const Type&>(*at(key));                                                                    \
    }

ZV_SETTINGS_ACCESSOR(NumericProperty<Seconds>, measurementPeriod, MEASUREMENT_PERIOD_KEY)
ZV_SETTINGS_ACCESSOR(NumericProperty<int>, measurementNumber, MEASUREMENT_NUMBER_KEY)
ZV_SETTINGS_ACCESSOR(NumericProperty<int>, lastKnownCycle, LAST_KNOWN_CYCLE_KEY)
ZV_SETTINGS_ACCESSOR(SimpleProperty<std::string>, mountingMediumName, MOUNTING_MEDIUM_NAME_KEY)
ZV_SETTINGS_ACCESSOR(NumericProperty<RIType>, mountingMediumRI, MOUNTING_MEDIUM_RI_KEY)
ZV_SETTINGS_ACCESSOR(SimpleProperty<bool>, forceCalibration, FORCE_CALIBRATION_KEY)
ZV_SETTINGS_ACCESSOR(PathProperty, savePath, SAVE_PATH_KEY)
ZV_SETTINGS_ACCESSOR(LocationList, locations, LocationList::prop_key())
ZV_SETTINGS_ACCESSOR(WellPlate, wellplate, WellPlate::prop_key())
ZV_SETTINGS_ACCESSOR(SimpleProperty<bool>, doAutofocus, DO_AUTOFOCUS_KEY)
ZV_SETTINGS_ACCESSOR(acquisition::ParametrizedAreaList, areas, acquisition::ParametrizedAreaList::prop_key())

#undef ZV_SETTINGS_ACCESSOR

bool AcquisitionSettings::hasSingleLocation() const
{
    // True for an empty list as well as for one location.
    return locations().size() < 2;
}

// Turns the metadata of a single vol file into full settings with one location, a named area and a
// real plate. It applies only to a record with no locations, one area and an unnamed plate;
// anything else is reported by an exception. The file name supplies the area name, and the frame
// count supplies the cycle numbers.
void AcquisitionSettings::updateVolToXvol(const boost::filesystem::path& volPath, std::size_t frameCount)
{
    // A record that already has a location gets its own exception type, so a caller can tell this
    // case from the LogicErrors below. It also means a second call on a converted record is
    // refused.
    if (!locations().empty()) {
        const std::string message = "Not a vol metadata: " + std::to_string(locations().size()) + " locations";
        logAndThrow<UpdateVolFromXvolException>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    // The new location is in the well at column 0, row 0, with a default centre offset.
    locations().push_back(Location(WellAddress(0, 0, std::string()), Position(), 0, "location", "Location"));
    const std::string stem = stringFromPath(volPath.stem());

    if (areas().size() != 1) {
        const std::string message = "Not a vol metadata: " + std::to_string(areas().size()) + " areas";
        logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    acquisition::ParametrizedArea& area = areas()[0];
    const WellAddress& anchor = locations()[0].well();
    // Each coordinate is filled in separately, so one that was already set is kept. A corner left
    // unset by singleArea becomes (0, 0), the well of the location just added, and the area then
    // covers that single well.
    for (WellAddress* corner : {&area.cornerMin(), &area.cornerMax()}) {
        if (corner->x().value() == WellAddress::INVALID_COORD)
            corner->x().setValue(anchor.x().value());
        if (corner->y().value() == WellAddress::INVALID_COORD)
            corner->y().setValue(anchor.y().value());
    }
    area.areaName().setValue(stem);

    // An empty plate name marks a plate that was never chosen; a named one would be lost by the
    // assignment below.
    if (!wellplate().wp_name().value().empty()) {
        const std::string message = "Not a vol metadata: " + wellplate().wp_name().value() + " wellplate";
        logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    // The temporary catalogue lives until the end of this statement, long enough for its plate to
    // be copied into the record. Keeping a reference to the plate beyond this line would leave it
    // dangling.
    wellplate() = stage::WellplateCatalogue(CoordinateSystem()).at(stage::WellplateCatalogue::model1Dish);

    savePath().setValue(volPath);
    measurementNumber().setValue(static_cast<int>(frameCount));
    // Cycles count from 0, so 10 frames give 10 measurements and a last cycle of 9. With 0 frames
    // the last cycle is -1, which is still within the limit set in makeChildren.
    lastKnownCycle().setValue(static_cast<int>(frameCount) - 1);
}

std::shared_ptr<Property> AcquisitionSettings::clone() const
{
    // Returns the concrete type, so a settings record nested in another group survives cloning as
    // AcquisitionSettings.
    return std::make_shared<AcquisitionSettings>(*this);
}

// Supplies a complete record where a default-constructed one is not possible. The count and last
// cycle are both -1: open-ended, with no cycle known yet. The medium is water with index 1.33, and
// the single area has an empty fluorescence list.
AcquisitionSettings defaultAcquisitionSettings()
{
    return AcquisitionSettings(Seconds(-0.001), -1, -1, 1, "water", RIType(1.33), false, FluoParametersList(),
                               "nowhere");
}

} // namespace zv
