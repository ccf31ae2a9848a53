/*
 * Extends the annotation record with an image type and a free-form group of extra data. Both
 * constructors hand these two children to the base constructor, which places them after the common
 * ones, and the accessors find them again by key. Copies and assignments carry the complete child
 * list, so the class keeps no state outside it.
 */
#include "framestore/annotations/DevelStackAnnotations.h"

#include "AnnotationChildren.h"

namespace zv {

namespace {

using annotations::StringProperty;

const std::string IMAGE_TYPE_KEY = "image_type";
const std::string EXTRA_DATA_KEY = "extra_data";
// Neither constructor creates this child, so setMsec() needs it to have been added to the record
// beforehand.
const std::string SET_MSEC_KEY = "set_msec";

// extraData is inserted under the name it already has; only the image type receives its key here.
GroupProperty::Children ownChildren(const std::string& imageType, const std::shared_ptr<Property>& extraData)
{
    return {annotations::detail::newChild<StringProperty>(imageType, IMAGE_TYPE_KEY), extraData};
}

// Gives records made without extra data an empty group, so that extraData() still finds a child.
std::shared_ptr<Property> emptyExtraData()
{
    auto group = std::make_shared<GroupProperty>(GroupProperty::Children(), EXTRA_DATA_KEY, std::string());
    group->setDisplayName(std::string());
    return group;
}

} // namespace

DevelStackAnnotations::DevelStackAnnotations(Seconds timepoint, const Location& location, int gridscanIndex,
                                             int cycleNumber, const std::string& imageType)
    : Annotations(timepoint, location, gridscanIndex, cycleNumber, ownChildren(imageType, emptyExtraData()))
{
}

// The group is cloned, so the record does not share it with the caller. It must already be named
// with the key from extraDataPropKey(), because extraData() searches for that name.
DevelStackAnnotations::DevelStackAnnotations(Seconds timepoint, const Location& location, int gridscanIndex,
                                             int cycleNumber, const std::string& imageType,
                                             const GroupProperty& extraData)
    : Annotations(timepoint, location, gridscanIndex, cycleNumber, ownChildren(imageType, extraData.clone()))
{
}

DevelStackAnnotations::DevelStackAnnotations(const DevelStackAnnotations& other) = default;

DevelStackAnnotations& DevelStackAnnotations::operator=(const DevelStackAnnotations& other)
{
    Annotations::operator=(other);
    return *this;
}

DevelStackAnnotations::~DevelStackAnnotations() = default;

std::string DevelStackAnnotations::extraDataPropKey()
{
    return EXTRA_DATA_KEY;
}

ZV_ANNOTATION_ACCESSORS(DevelStackAnnotations, StringProperty, imageType, IMAGE_TYPE_KEY)
ZV_ANNOTATION_ACCESSORS(DevelStackAnnotations, GroupProperty, extraData, EXTRA_DATA_KEY)
ZV_ANNOTATION_ACCESSORS(DevelStackAnnotations, StringProperty, setMsec, SET_MSEC_KEY)

std::shared_ptr<Property> DevelStackAnnotations::clone() const
{
    return std::make_shared<DevelStackAnnotations>(*this);
}

} // namespace zv
