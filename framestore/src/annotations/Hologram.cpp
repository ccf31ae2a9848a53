#include "framestore/annotations/Hologram.h"

#include "AnnotationChildren.h"

namespace zv::annotations {

Hologram::Hologram(const BandPass1024& bandpass, int index) : HoloStack(bandpass, Annotations())
{
    appendLast(detail::newChild<IntProperty>(index, detail::INDEX_KEY));
}

Hologram::Hologram(const HoloStack& stack, int index) : HoloStack(stack)
{
    appendLast(detail::newChild<IntProperty>(index, detail::INDEX_KEY));
}

Hologram::Hologram(const GroupProperty& group) : HoloStack(group)
{
    // The stack reading has carried "index" over from the group's other children.
    detail::requireCarried<IntProperty>(*this, detail::INDEX_KEY);
}

Hologram::Hologram(const Hologram& other) = default;

Hologram& Hologram::operator=(const Hologram& other)
{
    // Copied first: on self-assignment the stack assignment drops this record's own "index".
    const auto index = other.index().clone();
    HoloStack::operator=(other);
    appendLast(index);
    return *this;
}

Hologram::~Hologram() = default;

ZV_ANNOTATION_ACCESSORS(Hologram, IntProperty, index, detail::INDEX_KEY)

std::shared_ptr<Property> Hologram::clone() const
{
    return std::make_shared<Hologram>(*this);
}

} // namespace zv::annotations
