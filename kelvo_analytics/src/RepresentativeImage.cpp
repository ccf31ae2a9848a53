#include "kelvo_analytics/RepresentativeImage.h"

#include "RecordChildren.h"

#include <properties/ChildAccess.h>
#include <storage/utils/ImageConversions.h>

namespace zv::kelvo_analytics {

namespace {

const std::string REPRESENTATIVE_KEY = "representative";
const std::string IMAGE_KEY = "image";
const std::string MIN_RI_KEY = "min_ri_value";
const std::string MAX_RI_KEY = "max_ri_value";

constexpr int PNG_QUALITY = 100;

using StringChild = SimpleProperty<std::string>;
using RIChild = NumericProperty<RIType>;

GroupProperty::Children imageChildren(const QImage& image, RIType minRI, RIType maxRI)
{
    const QByteArray text = storage::QImageToBase64(image, storage::ExportImageFormat::PNG, PNG_QUALITY);
    return {records::textChild(text.toStdString(), IMAGE_KEY), records::numberChild<RIType>(minRI, MIN_RI_KEY),
            records::numberChild<RIType>(maxRI, MAX_RI_KEY)};
}

/// Copies of the stored children, read one after the other.
GroupProperty::Children imageChildrenFromGroup(const GroupProperty& group)
{
    auto image = std::make_shared<StringChild>(childAs<StringChild>(group, IMAGE_KEY));
    auto minRI = std::make_shared<RIChild>(childAs<RIChild>(group, MIN_RI_KEY));
    auto maxRI = std::make_shared<RIChild>(childAs<RIChild>(group, MAX_RI_KEY));
    return {image, minRI, maxRI};
}

} // namespace

RepresentativeImage::RepresentativeImage(const QImage& image, RIType minRI, RIType maxRI)
    : GroupProperty(imageChildren(image, minRI, maxRI), REPRESENTATIVE_KEY, std::string())
{
    records::clearDisplayName(*this);
}

RepresentativeImage::RepresentativeImage(const GroupProperty& group)
    : GroupProperty(imageChildrenFromGroup(group), group.name(), std::string())
{
    records::clearDisplayName(*this);
}

RepresentativeImage::RepresentativeImage(const RepresentativeImage& other) = default;

// A move copies the group, as a copy does: the moved-from record stays whole.
RepresentativeImage::RepresentativeImage(RepresentativeImage&& other) : GroupProperty(other) {}

RepresentativeImage& RepresentativeImage::operator=(const RepresentativeImage& other)
{
    records::assignRecord(*this, other);
    return *this;
}

RepresentativeImage& RepresentativeImage::operator=(RepresentativeImage&& other)
{
    records::assignRecord(*this, other);
    return *this;
}

RepresentativeImage::~RepresentativeImage() = default;

SimpleProperty<std::string>& RepresentativeImage::image()
{
    return records::childOf<StringChild>(*this, IMAGE_KEY);
}

const SimpleProperty<std::string>& RepresentativeImage::image() const
{
    return records::childOf<StringChild>(*this, IMAGE_KEY);
}

NumericProperty<RIType>& RepresentativeImage::minRIValue()
{
    return records::childOf<RIChild>(*this, MIN_RI_KEY);
}

const NumericProperty<RIType>& RepresentativeImage::minRIValue() const
{
    return records::childOf<RIChild>(*this, MIN_RI_KEY);
}

NumericProperty<RIType>& RepresentativeImage::maxRIValue()
{
    return records::childOf<RIChild>(*this, MAX_RI_KEY);
}

const NumericProperty<RIType>& RepresentativeImage::maxRIValue() const
{
    return records::childOf<RIChild>(*this, MAX_RI_KEY);
}

std::shared_ptr<Property> RepresentativeImage::clone() const
{
    return std::make_shared<RepresentativeImage>(*this);
}

} // namespace zv::kelvo_analytics
