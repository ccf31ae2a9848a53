/*
 * Builds and maintains the annotation record common to the frames: a property group with time
 * point, location, grid-scan index and cycle number, followed by further children. The
 * constructors all end in buildChildren(), which fixes the order and settles duplicate names; the
 * accessors then find children by key. Derived records add their children through the
 * extraChildren argument or appendLast(), and must override clone(), because assignment copies
 * through it.
 */
#include "framestore/annotations/Annotations.h"

#include "AnnotationChildren.h"

#include <definitions/CycleId.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>

#include <algorithm>
#include <set>

namespace zv::annotations {

namespace {

using namespace detail;

const std::string LOCATION_DISPLAY_NAME = "Location";
// The greatest number of grid-scan positions: the index may equal the count itself.
constexpr int MAX_GRIDSCAN_INDEX = 1024;
constexpr int OUTSIDE_ANY_WELL = 2147483647;

// Stands in when a record is created from a time point alone, so that location() finds a child in
// such a record too.
Location defaultLocation()
{
    return Location(WellAddress(OUTSIDE_ANY_WELL, OUTSIDE_ANY_WELL, std::string()), Position(), 0, LOCATION_KEY,
                    LOCATION_DISPLAY_NAME);
}

// Puts the four base children first, then the extra ones, then the carried ones, and keeps the
// first child of each name. With an extra "depth" and a carried "timepoint", "depth" and "note",
// the result is the four base children, the extra "depth" and the carried "note". Extra and
// carried children are added as the same objects, not cloned, so a caller that must not share them
// has to copy them first.
GroupProperty::Children buildChildren(Annotations::Seconds timepoint, const Location& location, int gridscanIndex,
                                      int cycleNumber, const GroupProperty::Children& extraChildren,
                                      const GroupProperty::Children& carriedChildren)
{
    // The location is rebuilt from its parts so that it has the expected key and display name,
    // whatever names the argument carries. The lower limit of -1 on both integers admits the value
    // used when no index or cycle number is given.
    GroupProperty::Children children{newChild<DurationProperty>(timepoint, TIMEPOINT_KEY),
                                     std::make_shared<Location>(location.well(), location.centerOffset(),
                                                                location.numberWithinWell().value(), LOCATION_KEY,
                                                                LOCATION_DISPLAY_NAME),
                                     newInt(gridscanIndex, GRIDSCAN_INDEX_KEY, -1, MAX_GRIDSCAN_INDEX),
                                     newInt(cycleNumber, CYCLE_NUMBER_KEY, -1, IntProperty::MAXIMUM_POSSIBLE_VALUE)};
    std::set<std::string> keys;
    for (const auto& base : children)
        keys.insert(base->name());
    children.reserve(children.size() + extraChildren.size() + carriedChildren.size());
    for (const auto* list : {&extraChildren, &carriedChildren}) {
        for (const auto& further : *list) {
            // insert() reports false for a name already present, which is what gives earlier lists
            // precedence.
            if (keys.insert(further->name()).second)
                children.push_back(further);
        }
    }
    return children;
}

// Reads a stored group. Cycle number and grid-scan index may be missing and then become -1;
// location and time point are read without a default. The whole group is also passed as carried
// children, so entries unknown to this class survive, while its stored base children give way to
// the ones rebuilt here.
GroupProperty::Children childrenFromGroup(const GroupProperty& group, const GroupProperty::Children& extraChildren)
{
    const int cycleNumber = childOrDefault<IntProperty>(group, CYCLE_NUMBER_KEY, -1).value();
    const int gridscanIndex = childOrDefault<IntProperty>(group, GRIDSCAN_INDEX_KEY, -1).value();
    const Location location = readChild<Location>(group, LOCATION_KEY);
    const Annotations::Seconds timepoint = childAs<DurationProperty>(group, TIMEPOINT_KEY).value();
    return buildChildren(timepoint, location, gridscanIndex, cycleNumber, extraChildren, group.value());
}

} // namespace

Annotations::Annotations() : Annotations(Seconds(0.0)) {}

Annotations::Annotations(Seconds timepoint, const Children& extraChildren)
    : Annotations(timepoint, defaultLocation(), -1, -1, extraChildren)
{
}

Annotations::Annotations(Seconds timepoint, const Location& location, int gridscanIndex, int cycleNumber,
                         const Children& extraChildren)
    : GroupProperty(buildChildren(timepoint, location, gridscanIndex, cycleNumber, extraChildren, {}), ANNOTATIONS_KEY,
                    std::string())
{
    // The property model derives a display name from the key when given an empty one, so the name
    // is cleared after construction.
    setDisplayName(std::string());
}

Annotations::Annotations(const GroupProperty& group, const Children& extraChildren)
    : GroupProperty(childrenFromGroup(group, extraChildren), ANNOTATIONS_KEY, std::string())
{
    setDisplayName(std::string());
}

Annotations::Annotations(const Annotations& other) = default;

Annotations::~Annotations() = default;

Annotations& Annotations::operator=(const Annotations& other)
{
    // Through the virtual clone, so that the other record's own children come along whatever
    // its class; a self-assignment replaces the children by equal copies.
    const auto copy = std::dynamic_pointer_cast<GroupProperty>(other.clone());
    // This exchanges the child objects, so references obtained earlier from accessors such as
    // timepoint() should be fetched again after an assignment.
    setValue(copy->value());
    return *this;
}

const std::string& Annotations::annotations_prop_key()
{
    return ANNOTATIONS_KEY;
}

DurationProperty& Annotations::timepoint()
{
    return child<DurationProperty>(TIMEPOINT_KEY);
}

const DurationProperty& Annotations::timepoint() const
{
    return child<DurationProperty>(TIMEPOINT_KEY);
}

Location& Annotations::location()
{
    return child<Location>(LOCATION_KEY);
}

const Location& Annotations::location() const
{
    return child<Location>(LOCATION_KEY);
}

IntProperty& Annotations::gridscanIndex()
{
    return child<IntProperty>(GRIDSCAN_INDEX_KEY);
}

const IntProperty& Annotations::gridscanIndex() const
{
    return child<IntProperty>(GRIDSCAN_INDEX_KEY);
}

IntProperty& Annotations::cycleNumber()
{
    return child<IntProperty>(CYCLE_NUMBER_KEY);
}

const IntProperty& Annotations::cycleNumber() const
{
    return child<IntProperty>(CYCLE_NUMBER_KEY);
}

// Combines the current child values on each call; an unset cycle number or grid-scan index enters
// the identifier as -1.
FrameIdentifier Annotations::getFrameIdentifier() const
{
    return FrameIdentifier(CycleId(cycleNumber().value()), location(), gridscanIndex().value());
}

// Each derived record overrides this with its own class. Without the override, copying through a
// base reference would produce a plain Annotations and lose the derived type.
std::shared_ptr<Property> Annotations::clone() const
{
    return std::make_shared<Annotations>(*this);
}

// Adds a child at the end and removes any present child of the same name, so here the newcomer
// wins, unlike in buildChildren(). Appending "index" 5 to "timepoint", "index" 3, "depth" gives
// "timepoint", "depth", "index" 5. newChild must not be null, as its name is read.
void Annotations::appendLast(const std::shared_ptr<Property>& newChild)
{
    Children children;
    children.reserve(value().size() + 1);
    std::copy_if(value().begin(), value().end(), std::back_inserter(children),
                 [&newChild](const std::shared_ptr<Property>& present) { return present->name() != newChild->name(); });
    children.push_back(newChild);
    setValue(children);
}

} // namespace zv::annotations
