/*
 * Represents a point in space as a three-dimensional size property, with X, Y and Z kept in the
 * width, height and depth children. Reads and writes by axis both go through axisChild, the one
 * place that maps an axis to its child. The arithmetic works on the raw counts in metres and
 * returns new positions, leaving the operands unchanged. The key is "position" throughout, and a
 * group with another key is refused.
 */
#include "definitions/stage/Position.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <sstream>

namespace zv {

namespace {

const std::string POSITION_KEY = "position";

// Returns its argument so that it can run inside the initializer list: a wrong key throws before
// the base class reads the group.
const GroupProperty& checkedKey(const GroupProperty& group)
{
    if (group.name() != POSITION_KEY)
        throw ValidationError("Key should be 'position', was instead '" + group.name() + "'");
    return group;
}

double micrometres(const Distance& distance)
{
    return distance.count() * 1000000.0;
}

} // namespace

Position::Position() : Position(Distance(0.0), Distance(0.0), Distance(0.0)) {}

Position::Position(const Distance& x, const Distance& y, const Distance& z)
    : Size3DProperty(x, y, z, POSITION_KEY, std::string())
{
    setDisplayName(std::string());
}

Position::Position(const GroupProperty& group) : Size3DProperty(checkedKey(group))
{
    // Stored as written: an empty display name stays empty.
    setDisplayName(group.displayName());
}

Position::Position(const Position& other) = default;

Position& Position::operator=(const Position& other)
{
    // The children are cloned so that the two positions do not share them.
    if (this != &other)
        GroupProperty::setValue(definitions::detail::cloneChildren(other.value()));
    return *this;
}

Position::~Position() = default;

const std::string& Position::prop_key()
{
    return POSITION_KEY;
}

NumericProperty<Distance>& Position::axisChild(Axis axis)
{
    // Reuses the const overload for the mapping. Casting const away is allowed because this
    // overload runs only on a non-const object.
    return const_cast<NumericProperty<Distance>&>(std::as_const(*this).axisChild(axis));
}

const NumericProperty<Distance>& Position::axisChild(Axis axis) const
{
    switch (axis) {
    case Axis::X:
        return width();
    case Axis::Y:
        return height();
    case Axis::Z:
        return depth();
    }
    // Reached only by a value outside the three enumerators, for instance an integer cast to Axis.
    // No return follows, so the function depends on logAndThrow throwing.
    const std::string message = "Undefined axis!";
    definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

Distance Position::coord(Axis axis) const
{
    return axisChild(axis).value();
}

void Position::setAxis(Axis axis, const Distance& value)
{
    axisChild(axis).setValue(value);
}

Position Position::incrementAxis(Axis axis, const Distance& delta) const
{
    // Works on a fresh position, so the caller's stays as it was; adding 0.002 to an X of 0.001
    // returns X = 0.003 with Y and Z unchanged.
    Position moved(coord(Axis::X), coord(Axis::Y), coord(Axis::Z));
    moved.setAxis(axis, Distance(coord(axis).count() + delta.count()));
    return moved;
}

Position Position::operator+(const Position& other) const
{
    return Position(Distance(coord(Axis::X).count() + other.coord(Axis::X).count()),
                    Distance(coord(Axis::Y).count() + other.coord(Axis::Y).count()),
                    Distance(coord(Axis::Z).count() + other.coord(Axis::Z).count()));
}

Position Position::operator-(const Position& other) const
{
    return Position(Distance(coord(Axis::X).count() - other.coord(Axis::X).count()),
                    Distance(coord(Axis::Y).count() - other.coord(Axis::Y).count()),
                    Distance(coord(Axis::Z).count() - other.coord(Axis::Z).count()));
}

Position Position::operator*(double factor) const
{
    return Position(Distance(coord(Axis::X).count() * factor), Distance(coord(Axis::Y).count() * factor),
                    Distance(coord(Axis::Z).count() * factor));
}

std::string Position::str() const
{
    std::ostringstream text;
    // Prints micrometres under the child names, so an X of 0.001 m appears as "width=1000".
    text << " position [width=" << micrometres(coord(Axis::X)) << ", height=" << micrometres(coord(Axis::Y))
         << ", depth=" << micrometres(coord(Axis::Z)) << "] um";
    return text.str();
}

std::shared_ptr<Property> Position::clone() const
{
    return std::make_shared<Position>(*this);
}

} // namespace zv
