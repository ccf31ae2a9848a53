/*
 * Makes the record of one plane out of a StainedVol record by adding a "z" child, which the value
 * constructor appends last and the group constructor requires to be there after the base reading.
 */
#include "framestore/annotations/StainedPlane.h"

#include "AnnotationChildren.h"

namespace zv::annotations {

StainedPlane::StainedPlane(const StainedVol& volume, int z) : StainedVol(volume)
{
    appendLast(detail::newChild<IntProperty>(z, detail::Z_KEY));
}

StainedPlane::StainedPlane(const GroupProperty& group) : StainedVol(group)
{
    // StainedVol itself reads the stain colour and leaves "z" among the group's carried children.
    detail::requireCarried<IntProperty>(*this, detail::Z_KEY);
}

StainedPlane::StainedPlane(const StainedPlane& other) = default;

StainedPlane& StainedPlane::operator=(const StainedPlane& other)
{
    Annotations::operator=(other);
    return *this;
}

StainedPlane::~StainedPlane() = default;

ZV_ANNOTATION_ACCESSORS(StainedPlane, IntProperty, z, detail::Z_KEY)

std::shared_ptr<Property> StainedPlane::clone() const
{
    return std::make_shared<StainedPlane>(*this);
}

} // namespace zv::annotations
