#include "framestore/annotations/RIPlane.h"

#include "AnnotationChildren.h"

namespace zv::annotations {

RIPlane::RIPlane(const RIVol& volume, int z) : RIVol(volume)
{
    appendLast(detail::newChild<IntProperty>(z, detail::Z_KEY));
}

RIPlane::RIPlane(const GroupProperty& group) : RIVol(group)
{
    // Carried over from the group's other children; its class is left to z().
    static_cast<void>(at(detail::Z_KEY));
}

RIPlane::RIPlane(const RIPlane& other) = default;

RIPlane& RIPlane::operator=(const RIPlane& other)
{
    Annotations::operator=(other);
    return *this;
}

RIPlane::~RIPlane() = default;

ZV_ANNOTATION_ACCESSORS(RIPlane, IntProperty, z, detail::Z_KEY)

std::shared_ptr<Property> RIPlane::clone() const
{
    return std::make_shared<RIPlane>(*this);
}

} // namespace zv::annotations
