/*
 * Represents an image's name and timepoint as a property group with two children. Construction
 * from values, from a group and by copying all pass through makeChildren, so the accessors can
 * look both children up by key and cast them. Moves are carried out as copies, which leaves the
 * source with its children.
 */
#include "storage/vol_files/index/ImageMetadata.h"

#include "storage/LogAndThrow.h"

#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

namespace zv::storage {

namespace {

using StringProperty = SimpleProperty<std::string>;
using TimeProperty = NumericProperty<ImageMetadata::Seconds>;

const std::string IMAGE_METADATA_KEY = "image_metadata";
const std::string IMAGE_NAME_KEY = "image_name";
const std::string TIMEPOINT_KEY = "timepoint";

// QString's toStdString yields UTF-8 and fromStdString expects it, so names outside ASCII survive
// the trip into the property and back.
GroupProperty::Children makeChildren(const QString& imageName, ImageMetadata::Seconds timepoint)
{
    return {std::make_shared<StringProperty>(imageName.toStdString(), IMAGE_NAME_KEY, ""),
            std::make_shared<TimeProperty>(timepoint, TIMEPOINT_KEY, "")};
}

// Takes the typed values out and builds new children from them, so other members of the group are
// not carried over. The timepoint is read first, so trouble with it surfaces before trouble with
// the name.
GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    const auto timepoint = childAs<TimeProperty>(group, TIMEPOINT_KEY).value();
    const std::string name = childAs<StringProperty>(group, IMAGE_NAME_KEY).value();
    return makeChildren(QString::fromStdString(name), timepoint);
}

} // namespace

ImageMetadata::ImageMetadata(const QString& imageName, Seconds timepoint)
    : GroupProperty(makeChildren(imageName, timepoint), IMAGE_METADATA_KEY, "")
{
}

ImageMetadata::ImageMetadata(const GroupProperty& group)
    : GroupProperty(childrenFromGroup(group), IMAGE_METADATA_KEY, "")
{
}

// Builds fresh children from the two values instead of sharing the other object's, so changing the
// copy leaves the source alone.
ImageMetadata::ImageMetadata(const ImageMetadata& other)
    : ImageMetadata(QString::fromStdString(other.imageName().value()), other.timepoint().value())
{
}

ImageMetadata::ImageMetadata(ImageMetadata&& other) : ImageMetadata(static_cast<const ImageMetadata&>(other)) {}

ImageMetadata& ImageMetadata::operator=(const ImageMetadata& other)
{
    if (this != &other) {
        setDisplayName(other.displayName());
        GroupProperty::setValue(other.value());
    }
    return *this;
}

ImageMetadata& ImageMetadata::operator=(ImageMetadata&& other)
{
    return *this = static_cast<const ImageMetadata&>(other);
}

// Throws on each call, after the base was built without children.
ImageMetadata::ImageMetadata() : GroupProperty({}, IMAGE_METADATA_KEY, "")
{
    logAndThrow<LogicError>(ZV_HERE, "Cannot generate default instance. This is here for compilation purposes.");
}

ImageMetadata::~ImageMetadata() = default;

const std::string& ImageMetadata::prop_key()
{
    return IMAGE_METADATA_KEY;
}

SimpleProperty<std::string>& ImageMetadata::imageName()
{
    return dynamic_cast<StringProperty&>(*at(IMAGE_NAME_KEY));
}

const SimpleProperty<std::string>& ImageMetadata::imageName() const
{
    return dynamic_cast<const StringProperty&>(*at(IMAGE_NAME_KEY));
}

NumericProperty<ImageMetadata::Seconds>& ImageMetadata::timepoint()
{
    return dynamic_cast<TimeProperty&>(*at(TIMEPOINT_KEY));
}

const NumericProperty<ImageMetadata::Seconds>& ImageMetadata::timepoint() const
{
    return dynamic_cast<const TimeProperty&>(*at(TIMEPOINT_KEY));
}

std::shared_ptr<Property> ImageMetadata::clone() const
{
    return std::make_shared<ImageMetadata>(*this);
}

} // namespace zv::storage
