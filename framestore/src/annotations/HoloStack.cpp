/*
 * Builds a record of the common annotation children plus one band-pass child, either from values
 * on a base record or from a stored group, and gives access to that child by its key.
 */
#include "framestore/annotations/HoloStack.h"

#include "AnnotationChildren.h"

namespace zv::annotations {

HoloStack::HoloStack(const BandPass1024& bandpass, const Annotations& base)
    : Annotations(base.timepoint().value(), base.location(), base.gridscanIndex().value(), base.cycleNumber().value(),
                  {bandpass.clone()})
{
}

HoloStack::HoloStack(const GroupProperty& group)
    : Annotations(group, {std::make_shared<BandPass1024>(readChild<BandPass1024>(group, BandPass1024::prop_key()))})
{
}

HoloStack::HoloStack(const HoloStack& other) = default;

HoloStack& HoloStack::operator=(const HoloStack& other)
{
    // Exactly these five children are taken, so a further child of a derived record, such as
    // Hologram's "index", has to be appended again by the derived assignment.
    setValue({other.timepoint().clone(), other.location().clone(), other.gridscanIndex().clone(),
              other.cycleNumber().clone(), other.bandpass().clone()});
    return *this;
}

HoloStack::~HoloStack() = default;

ZV_ANNOTATION_ACCESSORS(HoloStack, BandPass1024, bandpass, BandPass1024::prop_key())

std::shared_ptr<Property> HoloStack::clone() const
{
    return std::make_shared<HoloStack>(*this);
}

} // namespace zv::annotations
