/*
 * Adds a stain colour, kept as a string child, to the common annotation children; the colour is
 * given as a value or copied from a stored group under the same key.
 */
#include "framestore/annotations/StainedVol.h"

#include "AnnotationChildren.h"

namespace zv::annotations {

namespace {

const std::string STAIN_COLOR_KEY = "stain_color";

} // namespace

StainedVol::StainedVol(const std::string& stainColor, const Annotations& base)
    : Annotations(base.timepoint().value(), base.location(), base.gridscanIndex().value(), base.cycleNumber().value(),
                  {detail::newChild<StringProperty>(stainColor, STAIN_COLOR_KEY)})
{
}

// The colour is the one child named here; further ones, such as the "z" of a StainedPlane, are
// carried over by Annotations.
StainedVol::StainedVol(const GroupProperty& group)
    : Annotations(group, {detail::copyChild<StringProperty>(group, STAIN_COLOR_KEY)})
{
}

StainedVol::StainedVol(const StainedVol& other) = default;

StainedVol& StainedVol::operator=(const StainedVol& other)
{
    Annotations::operator=(other);
    return *this;
}

StainedVol::~StainedVol() = default;

ZV_ANNOTATION_ACCESSORS(StainedVol, StringProperty, stainColor, STAIN_COLOR_KEY)

std::shared_ptr<Property> StainedVol::clone() const
{
    return std::make_shared<StainedVol>(*this);
}

} // namespace zv::annotations
