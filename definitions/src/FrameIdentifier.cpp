/*
 * Identifies a frame by cycle, location and index, and compares two frames on all three.
 */
#include "definitions/FrameIdentifier.h"

namespace zv {

FrameIdentifier::FrameIdentifier(CycleId cycle, const Location& location, int index)
    : cycle(cycle), location(location), index(index)
{
}

FrameIdentifier::FrameIdentifier(const FrameIdentifier& other) = default;

// A record has no cheaper move than its deep copy.
FrameIdentifier::FrameIdentifier(FrameIdentifier&& other) : FrameIdentifier(static_cast<const FrameIdentifier&>(other))
{
}

FrameIdentifier& FrameIdentifier::operator=(const FrameIdentifier& other) = default;
FrameIdentifier::~FrameIdentifier() = default;

bool FrameIdentifier::operator==(const FrameIdentifier& other) const
{
    return !(*this != other);
}

// The cast makes the location compare as a Property, through the overload taking that base type.
// Equality is the negation of this test, so a new member needs adding here only.
bool FrameIdentifier::operator!=(const FrameIdentifier& other) const
{
    return cycle != other.cycle || location != static_cast<const Property&>(other.location) || index != other.index;
}

} // namespace zv
