/*
 * Describes a single image of a development stack by copying the stack's record and adding the
 * image's index as the last child.
 */
#include "framestore/annotations/DevelAnnotations.h"

#include "AnnotationChildren.h"

namespace zv {

DevelAnnotations::DevelAnnotations(const DevelStackAnnotations& stack, int index) : DevelStackAnnotations(stack)
{
    // appendLast() replaces a child already named "index", so the record ends up with exactly one.
    appendLast(annotations::detail::newChild<annotations::IntProperty>(index, annotations::detail::INDEX_KEY));
}

DevelAnnotations::DevelAnnotations(const DevelAnnotations& other) = default;

DevelAnnotations& DevelAnnotations::operator=(const DevelAnnotations& other)
{
    // The base assignment exchanges the complete child list, including the index.
    Annotations::operator=(other);
    return *this;
}

DevelAnnotations::~DevelAnnotations() = default;

ZV_ANNOTATION_ACCESSORS(DevelAnnotations, annotations::IntProperty, index, annotations::detail::INDEX_KEY)

std::shared_ptr<Property> DevelAnnotations::clone() const
{
    return std::make_shared<DevelAnnotations>(*this);
}

} // namespace zv
