#pragma once

#include "storage/vol_files/index/ImageMetadata.h"

#include <properties/ListProperty.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::storage {

/// The image list of a multi-location archive, "image_metadata_list". Assignments copy the
/// elements.
class ImageMetadataList : public ListProperty<ImageMetadata>
{
public:
    ImageMetadataList();
    explicit ImageMetadataList(const std::vector<ImageMetadata>& images);
    /// Every stored child read as an ImageMetadata; the stored names are kept.
    explicit ImageMetadataList(const GroupProperty& group);
    ImageMetadataList(const ImageMetadataList& other);
    ImageMetadataList(ImageMetadataList&& other);
    ImageMetadataList& operator=(const ImageMetadataList& other);
    ImageMetadataList& operator=(ImageMetadataList&& other);
    ~ImageMetadataList() override;

    static const std::string& prop_key();

    /// The first element of exactly this name (byte for byte) and time (no tolerance), else a new
    /// one appended. Valid until the list changes.
    const ImageMetadata& insertOrGet(const QString& name, ImageMetadata::Seconds time);

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage
