#pragma once

// One representative image of a cluster with the refractive-index range it shows. The image
// travels as text, the Base64 form of its PNG encoding, so that the record's property JSON can go
// to the web page as it is.

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/RIType.h>
#include <properties/SimpleProperty.h>

#include <QImage>

#include <memory>
#include <string>

namespace zv::kelvo_analytics {

/// "representative" (from a group: the group's name), empty display name; children "image",
/// "min_ri_value", "max_ri_value".
class RepresentativeImage : public GroupProperty
{
public:
    /// Encodes the image as PNG at quality 100; a null image gives an empty text.
    RepresentativeImage(const QImage& image, RIType minRI, RIType maxRI);
    /// Every child required and copied as it is (the image text is not decoded); ValidationError at
    /// the first missing or mistyped child.
    explicit RepresentativeImage(const GroupProperty& group);
    RepresentativeImage(const RepresentativeImage& other);
    RepresentativeImage(RepresentativeImage&& other);
    /// The other's display name and copies of its children; the name stays.
    RepresentativeImage& operator=(const RepresentativeImage& other);
    RepresentativeImage& operator=(RepresentativeImage&& other);
    ~RepresentativeImage() override;

    SimpleProperty<std::string>& image();
    const SimpleProperty<std::string>& image() const;
    NumericProperty<RIType>& minRIValue();
    const NumericProperty<RIType>& minRIValue() const;
    NumericProperty<RIType>& maxRIValue();
    const NumericProperty<RIType>& maxRIValue() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::kelvo_analytics
