/*
 * Turns an RIGradVol record into that of a single plane by adding a "z" child, appended from a
 * value or required among the children read from a group.
 */
#include "framestore/annotations/RIGradPlane.h"

#include "AnnotationChildren.h"

namespace zv::annotations {

RIGradPlane::RIGradPlane(const RIGradVol& volume, int z) : RIGradVol(volume)
{
    appendLast(detail::newChild<IntProperty>(z, detail::Z_KEY));
}

RIGradPlane::RIGradPlane(const GroupProperty& group) : RIGradVol(group)
{
    // The RIGradVol reading does not ask for "z" itself, so its presence is checked here.
    detail::requireCarried<IntProperty>(*this, detail::Z_KEY);
}

RIGradPlane::RIGradPlane(const RIGradPlane& other) = default;

RIGradPlane& RIGradPlane::operator=(const RIGradPlane& other)
{
    Annotations::operator=(other);
    return *this;
}

RIGradPlane::~RIGradPlane() = default;

ZV_ANNOTATION_ACCESSORS(RIGradPlane, IntProperty, z, detail::Z_KEY)

std::shared_ptr<Property> RIGradPlane::clone() const
{
    return std::make_shared<RIGradPlane>(*this);
}

} // namespace zv::annotations
