/*
 * Describes a well plate as a group property and turns a location in one of its wells into an
 * absolute position. Constructors that read a stored group fill in fallbacks and delegate to the
 * full constructor, which builds the children and checks the identifier. Typed accessors generated
 * by a macro give the geometry to the validity and radius tests. The conversion requires a
 * location that passes those tests, then combines the well grid, the coordinate system's transform
 * and a height correction that depends on the plate model.
 */
#include "definitions/stage/WellPlate.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"
#include "definitions/stage/WellplateCatalogue.h"

#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

#include <boost/uuid/string_generator.hpp>

#include <optional>
#include <stdexcept>

namespace zv {

namespace {

using definitions::logAndThrow;

// These keys serve both for building the children and for reading stored groups. Changing one
// means that values stored under the old key are no longer found.
const std::string WELLPLATE_KEY = "wellplate";
const std::string UUID_KEY = "uuid";
const std::string NAME_KEY = "name";
const std::string WELL_NAME_KEY = "well_name";
const std::string ROWS_KEY = "rows";
const std::string COLUMNS_KEY = "columns";
const std::string WELL_RADIUS_KEY = "well_radius";
const std::string WELL_X_SPACING_KEY = "well_x_spacing";
const std::string WELL_Y_SPACING_KEY = "well_y_spacing";
const std::string EVEN_COLUMNS_DY_KEY = "even_columns_dy";
const std::string MIN_VOLUME_KEY = "min_acceptable_liquid_volume";
const std::string MAX_VOLUME_KEY = "max_acceptable_liquid_volume";
const std::string Z_SAFETY_MARGIN_KEY = "z_safety_margin";
const std::string Z_FOCUS_MARGIN_KEY = "z_focus_margin";
const std::string FREE_NAV_RADIUS_KEY = "free_nav_radius";
const std::string USER_SELECTABLE_KEY = "user_selectable";
const std::string ALLOW_WL_SCAN_KEY = "allow_wl_scan";

const Distance ZERO(0.0);
// 50 micrometres, used both by the default plate and for a group that has no such margin.
const Distance DEFAULT_Z_SAFETY_MARGIN(5e-05);
// 3 mm, applied downwards or upwards by heightCorrection.
const Distance PLATE_HEIGHT_STEP(3e-03);

using DistanceProperty = NumericProperty<Distance>;

// The minimum is zero unless the caller passes another; only the even-column shift does, because
// it may be negative.
std::shared_ptr<Property> distance(const Distance& value, const std::string& key, const std::string& displayName,
                                   const Distance& minimum = ZERO)
{
    return std::make_shared<DistanceProperty>(value, key, displayName, minimum);
}

std::shared_ptr<Property> count(int value, const std::string& key, const std::string& displayName)
{
    return std::make_shared<NumericProperty<int>>(value, key, displayName, 0);
}

std::shared_ptr<Property> text(const std::string& value, const std::string& key, const std::string& displayName)
{
    return std::make_shared<SimpleProperty<std::string>>(value, key, displayName);
}

std::shared_ptr<Property> flag(bool value, const std::string& key, const std::string& displayName)
{
    return std::make_shared<SimpleProperty<bool>>(value, key, displayName);
}

// The Boost generator throws std::runtime_error on malformed text. Turning that into an empty
// optional lets the constructor raise its own error, while heightCorrection simply applies no
// shift.
std::optional<boost::uuids::uuid> parseUuid(const std::string& text)
{
    try {
        return boost::uuids::string_generator()(text);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Tests the X and Y offset only; Z plays no part. Squares are compared, which avoids a square root
// and includes the edge: radius 5 with offset (3, 4) gives 25 >= 25 and passes. A NaN offset fails
// the comparison.
bool withinRadius(const Location& location, const Distance& radius)
{
    const double r = radius.count();
    // Squaring would hide the sign, so that a radius of -5 would act like 5.
    if (r < 0.0)
        return false;
    const double dx = location.centerOffset().coord(Axis::X).count();
    const double dy = location.centerOffset().coord(Axis::Y).count();
    return r * r >= dx * dx + dy * dy;
}

// The plain auto return type copies the value out, so the result does not depend on the lifetime
// of the child that childOrDefault returns.
template <typename T>
auto valueOf(const GroupProperty& group, const std::string& key, const typename T::value_type& fallback)
{
    return childOrDefault<T>(group, key, fallback).value();
}

} // namespace

const std::string WellPlate::emptyUUID = "00000000-0000-0000-0000-000000000000";

WellPlate::WellPlate(const CoordinateSystem& coordinates, const std::string& uuid, const std::string& name,
                     const std::string& wellName, int rows, int columns, Distance wellRadius, Distance wellXSpacing,
                     Distance wellYSpacing, Distance evenColumnsDy, const Position& offsetFromOrigin,
                     int minAcceptableLiquidVolume, int maxAcceptableLiquidVolume, Distance zSafetyMargin,
                     Distance zFocusMargin, Distance freeNavRadius, bool userSelectable, bool allowWLScan)
    : GroupProperty(
        {coordinates.clone(), text(uuid, UUID_KEY, "Identifier"), text(name, NAME_KEY, std::string()),
         text(wellName, WELL_NAME_KEY, "Well name"), count(rows, ROWS_KEY, "Rows"),
         count(columns, COLUMNS_KEY, "Columns"), distance(wellRadius, WELL_RADIUS_KEY, "Well radius"),
         distance(wellXSpacing, WELL_X_SPACING_KEY, "Well X spacing"),
         distance(wellYSpacing, WELL_Y_SPACING_KEY, "Well Y spacing"),
         distance(evenColumnsDy, EVEN_COLUMNS_DY_KEY, "Even columns dy", DistanceProperty::MINIMUM_POSSIBLE_VALUE),
         offsetFromOrigin.clone(),
         count(minAcceptableLiquidVolume, MIN_VOLUME_KEY, "Minimum acceptable liquid volume (uL)"),
         count(maxAcceptableLiquidVolume, MAX_VOLUME_KEY, "Maximum acceptable liquid volume (uL)"),
         distance(zSafetyMargin, Z_SAFETY_MARGIN_KEY, "Z safety margin"),
         distance(zFocusMargin, Z_FOCUS_MARGIN_KEY, "Z focus margin"),
         distance(freeNavRadius, FREE_NAV_RADIUS_KEY, "Radius of the free navigation area"),
         flag(userSelectable, USER_SELECTABLE_KEY, std::string()),
         flag(allowWLScan, ALLOW_WL_SCAN_KEY, "Allow WL Scan")},
        WELLPLATE_KEY, std::string())
{
    setDisplayName(std::string());
    // The version follows from the identifier: 0 for a plate that carries emptyUUID, otherwise 1.
    // It is a member and not a child, so it is not among the values of the group.
    m_version = uuid != emptyUUID ? 1 : 0;
    // The check sits in the body, after the children are built, and throwing here means that no
    // plate with a malformed identifier comes out of this constructor.
    if (!parseUuid(uuid)) {
        const std::string message = "Invalid wellplate UUID " + uuid + ".";
        logAndThrow<RuntimeError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
}

// Takes the coordinate system from the caller and does not read one from the group, which suits
// plate files that describe only the plate. Other values fall back one by one, so an incomplete
// group still gives a plate. The volume limits fall back to 75 and 95, unlike the default plate,
// where both are 0.
WellPlate::WellPlate(const CoordinateSystem& coordinates, const GroupProperty& group)
    : WellPlate(coordinates, valueOf<SimpleProperty<std::string>>(group, UUID_KEY, emptyUUID),
                valueOf<SimpleProperty<std::string>>(group, NAME_KEY, std::string()),
                valueOf<SimpleProperty<std::string>>(group, WELL_NAME_KEY, std::string()),
                valueOf<NumericProperty<int>>(group, ROWS_KEY, 0), valueOf<NumericProperty<int>>(group, COLUMNS_KEY, 0),
                valueOf<DistanceProperty>(group, WELL_RADIUS_KEY, ZERO),
                valueOf<DistanceProperty>(group, WELL_X_SPACING_KEY, ZERO),
                valueOf<DistanceProperty>(group, WELL_Y_SPACING_KEY, ZERO),
                valueOf<DistanceProperty>(group, EVEN_COLUMNS_DY_KEY, ZERO),
                childOrDefault<Position>(group, Position::prop_key(), Position()),
                valueOf<NumericProperty<int>>(group, MIN_VOLUME_KEY, 75),
                valueOf<NumericProperty<int>>(group, MAX_VOLUME_KEY, 95),
                valueOf<DistanceProperty>(group, Z_SAFETY_MARGIN_KEY, DEFAULT_Z_SAFETY_MARGIN),
                valueOf<DistanceProperty>(group, Z_FOCUS_MARGIN_KEY, ZERO),
                valueOf<DistanceProperty>(group, FREE_NAV_RADIUS_KEY, ZERO),
                valueOf<SimpleProperty<bool>>(group, USER_SELECTABLE_KEY, false),
                valueOf<SimpleProperty<bool>>(group, ALLOW_WL_SCAN_KEY, false))
{
}

// Here the coordinate system comes from the group as well, with a default one as the fallback.
WellPlate::WellPlate(const GroupProperty& group)
    : WellPlate(childOrDefault<CoordinateSystem>(group, CoordinateSystem::prop_key(), CoordinateSystem()), group)
{
}

// With no rows, no columns and a zero radius this plate is not valid, so locationIsWithinWell
// rejects every location on it.
WellPlate::WellPlate()
    : WellPlate(CoordinateSystem(), emptyUUID, std::string(), std::string(), 0, 0, ZERO, ZERO, ZERO, ZERO, Position(),
                0, 0, DEFAULT_Z_SAFETY_MARGIN, ZERO, ZERO, false, false)
{
}

WellPlate::WellPlate(const WellPlate& other) = default;

WellPlate& WellPlate::operator=(const WellPlate& other)
{
    if (this != &other) {
        // Replacing the children does not carry the version over, so it is copied separately.
        m_version = other.m_version;
        setValue(definitions::detail::cloneChildren(other.value()));
    }
    return *this;
}

WellPlate::~WellPlate() = default;

const std::string& WellPlate::prop_key()
{
    return WELLPLATE_KEY;
}

std::int64_t WellPlate::currentVersion()
{
    return 1;
}

// Defines the mutable and the const accessor for one child. The type must match the one the
// constructor stored under the key, since the cast throws std::bad_cast otherwise. Handing out a
// mutable reference means values can change after the constructor's checks.
#define ZV_WELLPLATE_ACCESSOR(Type, name, key)                                                                         \
    Type& WellPlate::name()                                                                                            \
    {                                                                                                                  \
        return dynamic_cast<Type&>(*at(key));                                                                          \
    }                                                                                                                  \
    const Type& WellPlate::name() const                                                                                \
    {                                                                                                                  \
        return dynamic_cast<const Type&>(*at(key));                                                                    \
    }

ZV_WELLPLATE_ACCESSOR(CoordinateSystem, coordinates, CoordinateSystem::prop_key())
ZV_WELLPLATE_ACCESSOR(SimpleProperty<std::string>, uuid, UUID_KEY)
ZV_WELLPLATE_ACCESSOR(SimpleProperty<std::string>, wp_name, NAME_KEY)
ZV_WELLPLATE_ACCESSOR(SimpleProperty<std::string>, wellName, WELL_NAME_KEY)
ZV_WELLPLATE_ACCESSOR(NumericProperty<int>, rows, ROWS_KEY)
ZV_WELLPLATE_ACCESSOR(NumericProperty<int>, columns, COLUMNS_KEY)
ZV_WELLPLATE_ACCESSOR(DistanceProperty, wellRadius, WELL_RADIUS_KEY)
ZV_WELLPLATE_ACCESSOR(DistanceProperty, wellXSpacing, WELL_X_SPACING_KEY)
ZV_WELLPLATE_ACCESSOR(DistanceProperty, wellYSpacing, WELL_Y_SPACING_KEY)
ZV_WELLPLATE_ACCESSOR(DistanceProperty, evenColumnsDy, EVEN_COLUMNS_DY_KEY)
ZV_WELLPLATE_ACCESSOR(Position, offsetFromOrigin, Position::prop_key())
ZV_WELLPLATE_ACCESSOR(NumericProperty<int>, minAcceptableLiquidVolume, MIN_VOLUME_KEY)
ZV_WELLPLATE_ACCESSOR(NumericProperty<int>, maxAcceptableLiquidVolume, MAX_VOLUME_KEY)
ZV_WELLPLATE_ACCESSOR(DistanceProperty, zSafetyMargin, Z_SAFETY_MARGIN_KEY)
ZV_WELLPLATE_ACCESSOR(DistanceProperty, zFocusMargin, Z_FOCUS_MARGIN_KEY)
ZV_WELLPLATE_ACCESSOR(DistanceProperty, freeNavRadius, FREE_NAV_RADIUS_KEY)
ZV_WELLPLATE_ACCESSOR(SimpleProperty<bool>, userSelectable, USER_SELECTABLE_KEY)
ZV_WELLPLATE_ACCESSOR(SimpleProperty<bool>, allowWLScan, ALLOW_WL_SCAN_KEY)

#undef ZV_WELLPLATE_ACCESSOR

bool WellPlate::isValid() const
{
    // A location can lie in a well only if there is at least one well and it has some extent;
    // spacing is not checked.
    return rows().value() > 0 && columns().value() > 0 && wellRadius().value().count() > 0.0;
}

bool WellPlate::locationIsWithinWell(const Location& location) const
{
    if (!isValid() || !location.well().isValid())
        return false;
    // Columns and rows count from 0, so a plate with 12 columns accepts x from 0 to 11.
    if (location.well().x().value() >= columns().value() || location.well().y().value() >= rows().value())
        return false;
    return withinRadius(location, wellRadius().value());
}

// Looks only at the distance from the well centre; neither the well address nor the plate's
// validity is tested. The margin widens the area or, if negative, narrows it: 10 mm with a margin
// of -2 mm leaves 8 mm. A sum below zero accepts nothing.
bool WellPlate::locationIsWithinFreeNav(const Location& location, Distance margin) const
{
    return withinRadius(location, Distance(margin.count() + freeNavRadius().value().count()));
}

namespace {

/// The Z shift between the height the stage was calibrated for and this plate model.
Position heightCorrection(const CoordinateSystem& coordinates, const std::string& uuidText)
{
    using stage::WellplateCatalogue;
    const IncubatorType incubator = CoordinateSystem::incubatorTypeFromString(coordinates.incubatorType().value());
    const WellplateType wellplate = CoordinateSystem::wellplateTypeFromString(coordinates.wellplateType().value());
    // This incubator gets no correction whatever the plate. An unexpected calibration type is
    // logged but does not stop the conversion.
    if (incubator == IncubatorType::NSW) {
        if (wellplate != WellplateType::WP_6mm)
            logger::getLogger("Definitions")->error("{}:{} Incubator NSW can only be used with a 96 WP 6mm", ZV_HERE);
        return Position();
    }
    // Identifiers are compared parsed: a plate file may spell its UUID in upper case or braces.
    const std::optional<boost::uuids::uuid> uuid = parseUuid(uuidText);
    if (!uuid)
        return Position();
    // Calibrated with the 14 mm type but holding the 96-well 6 mm model: Z goes down by 3 mm.
    if (wellplate == WellplateType::WP_14mm && *uuid == WellplateCatalogue::model96Wells6mm)
        return Position(ZERO, ZERO, Distance(-PLATE_HEIGHT_STEP.count()));
    // The opposite case, calibrated with the 6 mm type but holding the 14 mm or four-dish model: Z
    // goes up by 3 mm. Other combinations fall through to no shift.
    if (wellplate == WellplateType::WP_6mm
        && (*uuid == WellplateCatalogue::model96Wells14mm || *uuid == WellplateCatalogue::model4Dish))
        return Position(ZERO, ZERO, PLATE_HEIGHT_STEP);
    return Position();
}

} // namespace

// Finds the well centre on the nominal grid, transforms it, then adds the offset within the well
// and the height terms. A location outside its well or on an invalid plate is logged and raises
// LogicError, so the steps below can rely on column and row being in range.
Position WellPlate::convertToAbsolutePosition(const Location& location) const
{
    if (!locationIsWithinWell(location)) {
        const std::string message = "Cannot convert invalid location " + location.str();
        logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }

    const int column = location.well().x().value();
    const int row = location.well().y().value();
    const Position& offset = offsetFromOrigin();
    // The factor is 1 for columns 0, 2, 4 and 0 for columns 1, 3, 5. Counting from 0, it is
    // therefore the first, third and fifth columns that shift.
    const double evenShift = (1 - column % 2) * evenColumnsDy().value().count();
    // With 9 mm spacing, a 1 mm even-column shift and a plate offset of (14, 11) mm, column 2, row
    // 1 gives X = 18 + 14 = 32 mm and Y = 9 + 1 + 11 = 21 mm.
    Position nominal = Position(Distance(column * wellXSpacing().value().count()),
                                Distance(row * wellYSpacing().value().count() + evenShift), ZERO)
                       + offset;
    // Adding the offset brought in its Z as well. It is cleared so that the transform sees a point
    // at height zero, and is added back afterwards.
    nominal.setAxis(Axis::Z, ZERO);

    // The offset within the well and the plate's Z offset are added to the transform's result, so
    // neither is transformed itself. Moving them inside the call would change the position
    // whenever the transform is more than a shift.
    const Position absolute =
        (coordinates().transform(nominal) + location.centerOffset()).incrementAxis(Axis::Z, offset.coord(Axis::Z));
    return absolute + heightCorrection(coordinates(), uuid().value());
}

std::shared_ptr<Property> WellPlate::clone() const
{
    return std::make_shared<WellPlate>(*this);
}

void WellPlate::setValue(const Children& children)
{
    GroupProperty::setValue(children);
}

} // namespace zv
