/*
 * Models a place in a well plate as a group property with three children: a well address, an
 * offset from the well centre and a number within the well. The constructors that take parts or a
 * plain group both go through makeChildren, which fixes the type and key of the children. The
 * accessors look children up by those keys and cast them to those types. Ordering, the integer key
 * and the text form read through the accessors, so they follow changes made to the children.
 */
#include "definitions/stage/Location.h"

#include <properties/ChildAccess.h>

#include <cstdint>
#include <sstream>

namespace zv {

namespace {

const std::string LOCATION_KEY = "location";
const std::string WELL_KEY = "well";
const std::string POSITION_KEY = "position";
const std::string NUMBER_KEY = "numberWithinWell";
const std::string NUMBER_DISPLAY_NAME = "# Within Well";
// Keeps the number within three decimal digits, the room quickID leaves for it below the row.
constexpr int MAX_NUMBER_WITHIN_WELL = 999;

GroupProperty::Children makeChildren(const WellAddress& well, const Position& centerOffset, int numberWithinWell)
{
    // The address is rebuilt rather than cloned because the caller's may carry another key, such
    // as the default "well_address", and at(WELL_KEY) would then not find it. A Position already
    // has the key it needs.
    return {std::make_shared<WellAddress>(well.x().value(), well.y().value(), WELL_KEY), centerOffset.clone(),
            std::make_shared<NumericProperty<int>>(numberWithinWell, NUMBER_KEY, NUMBER_DISPLAY_NAME, 0,
                                                   MAX_NUMBER_WITHIN_WELL)};
}

GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    const int number = childAs<NumericProperty<int>>(group, NUMBER_KEY).value();
    const Position offset = readChild<Position>(group, POSITION_KEY);
    const WellAddress well = readChild<WellAddress>(group, WELL_KEY);
    return makeChildren(well, offset, number);
}

/// -1, 0 or 1; 2 when the two are unordered.
int compareDoubles(double a, double b)
{
    if (a < b)
        return -1;
    if (b < a)
        return 1;
    return a == b ? 0 : 2;
}

// Distances count metres, so 0.0001 becomes 100.
double micrometres(const Distance& distance)
{
    return distance.count() * 1000000.0;
}

} // namespace

Location::Location(const WellAddress& well, const Position& centerOffset, int numberWithinWell, const std::string& name,
                   const std::string& displayName)
    : GroupProperty(makeChildren(well, centerOffset, numberWithinWell), name, displayName)
{
}

Location::Location(const GroupProperty& group)
    : GroupProperty(childrenFromGroup(group), group.name(), group.displayName())
{
    // Set again after the base constructor so that the display name ends up exactly as the group
    // has it, even when empty.
    setDisplayName(group.displayName());
}

Location::Location(const Location& other) = default;

Location& Location::operator=(const Location& other)
{
    if (this != &other) {
        // Cloning gives this location children of its own, so a later change to one location does
        // not show in the other.
        GroupProperty::setValue(
            {other.at(WELL_KEY)->clone(), other.at(POSITION_KEY)->clone(), other.at(NUMBER_KEY)->clone()});
    }
    return *this;
}

Location::~Location() = default;

const std::string& Location::prop_key()
{
    return LOCATION_KEY;
}

WellAddress& Location::well()
{
    // Casting to a reference throws std::bad_cast if the child has another type.
    return dynamic_cast<WellAddress&>(*at(WELL_KEY));
}

const WellAddress& Location::well() const
{
    return dynamic_cast<const WellAddress&>(*at(WELL_KEY));
}

Position& Location::centerOffset()
{
    return dynamic_cast<Position&>(*at(POSITION_KEY));
}

const Position& Location::centerOffset() const
{
    return dynamic_cast<const Position&>(*at(POSITION_KEY));
}

NumericProperty<int>& Location::numberWithinWell()
{
    return dynamic_cast<NumericProperty<int>&>(*at(NUMBER_KEY));
}

const NumericProperty<int>& Location::numberWithinWell() const
{
    return dynamic_cast<const NumericProperty<int>&>(*at(NUMBER_KEY));
}

// Packs column, row and number into decimal fields: column 1, row 2, number 3 gives 100000 + 2000
// + 3 = 102003. Keys can coincide once a row reaches 100, since column 0, row 100 and column 1,
// row 0 both give 100000.
int Location::quickID() const
{
    // Wide arithmetic, then the 32-bit two's-complement value: the key of a location outside
    // any well (coordinate 2147483647) wraps instead of overflowing.
    const std::int64_t key = static_cast<std::int64_t>(well().x().value()) * 100000
                             + static_cast<std::int64_t>(well().y().value()) * 1000 + numberWithinWell().value();
    return static_cast<std::int32_t>(key);
}

// Sorts by column, then row, then number, and only then by the offset along X, Y and Z. Offsets
// are compared exactly, with no tolerance.
bool Location::operator<(const Location& other) const
{
    const int ints[3][2] = {{well().x().value(), other.well().x().value()},
                            {well().y().value(), other.well().y().value()},
                            {numberWithinWell().value(), other.numberWithinWell().value()}};
    for (const auto& pair : ints) {
        if (pair[0] != pair[1])
            return pair[0] < pair[1];
    }
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
        const int order = compareDoubles(centerOffset().coord(axis).count(), other.centerOffset().coord(axis).count());
        // An unordered pair (2, when a coordinate is NaN) ends the comparison with false in both
        // directions, and later axes are not looked at.
        if (order != 0)
            return order == -1;
    }
    return false;
}

std::string Location::str() const
{
    const Position& offset = centerOffset();
    std::ostringstream text;
    // Column 1, row 2, number 3 with an X offset of 0.0001 m reads "[#3 of well B3 at pos 100,0,0]
    // um". The stream's default precision keeps six significant digits.
    text << "[#" << numberWithinWell().value() << " of well " << well().wellName() << " at pos "
         << micrometres(offset.coord(Axis::X)) << "," << micrometres(offset.coord(Axis::Y)) << ","
         << micrometres(offset.coord(Axis::Z)) << "] um";
    return text.str();
}

std::shared_ptr<Property> Location::clone() const
{
    return std::make_shared<Location>(*this);
}

} // namespace zv
