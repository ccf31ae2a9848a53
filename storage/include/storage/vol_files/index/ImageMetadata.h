#pragma once

// A named image at a time point: the entries of a multi-location archive's image list.

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <QString>

#include <chrono>
#include <memory>
#include <string>

namespace zv::storage {

/// "image_metadata"; children in order: "image_name" (UTF-8), "timepoint" (seconds). Copies are
/// rebuilt from the source's values; assignments share the source's children.
class ImageMetadata : public GroupProperty
{
public:
    using Seconds = std::chrono::duration<double>;

    ImageMetadata(const QString& imageName, Seconds timepoint);
    /// Reads "timepoint" then "image_name", both required (zv::ValidationError).
    explicit ImageMetadata(const GroupProperty& group);
    ImageMetadata(const ImageMetadata& other);
    ImageMetadata(ImageMetadata&& other);
    /// Takes over the other's display name and child objects themselves (shared, not copied).
    ImageMetadata& operator=(const ImageMetadata& other);
    ImageMetadata& operator=(ImageMetadata&& other);
    ~ImageMetadata() override;

    static const std::string& prop_key();

    SimpleProperty<std::string>& imageName();
    const SimpleProperty<std::string>& imageName() const;
    NumericProperty<Seconds>& timepoint();
    const NumericProperty<Seconds>& timepoint() const;

    std::shared_ptr<Property> clone() const override;

private:
    /// Never succeeds: a record always has a name and a time.
    ImageMetadata();
};

} // namespace zv::storage
