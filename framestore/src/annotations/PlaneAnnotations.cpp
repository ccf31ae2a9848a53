/*
 * Extends a volume's record with a "z" child for one plane. The value constructor appends it after
 * the copied volume children; the group constructor expects it among the children the base has
 * carried over.
 */
#include "framestore/annotations/PlaneAnnotations.h"

#include "AnnotationChildren.h"

namespace zv::annotations {

PlaneAnnotations::PlaneAnnotations(const VolumeAnnotations& volume, int z) : VolumeAnnotations(volume)
{
    appendLast(detail::newChild<IntProperty>(z, detail::Z_KEY));
}

PlaneAnnotations::PlaneAnnotations(const GroupProperty& group) : VolumeAnnotations(group)
{
    // The volume reading has carried "z" over from the group's other children.
    detail::requireCarried<IntProperty>(*this, detail::Z_KEY);
}

PlaneAnnotations::PlaneAnnotations(const PlaneAnnotations& other) = default;

PlaneAnnotations& PlaneAnnotations::operator=(const PlaneAnnotations& other)
{
    // Goes straight to Annotations, as the volume's own assignment adds nothing to it; "z" is not
    // appended again here.
    Annotations::operator=(other);
    return *this;
}

PlaneAnnotations::~PlaneAnnotations() = default;

IntProperty& PlaneAnnotations::z()
{
    return child<IntProperty>(detail::Z_KEY);
}

const IntProperty& PlaneAnnotations::z() const
{
    return child<IntProperty>(detail::Z_KEY);
}

std::shared_ptr<Property> PlaneAnnotations::clone() const
{
    return std::make_shared<PlaneAnnotations>(*this);
}

} // namespace zv::annotations
