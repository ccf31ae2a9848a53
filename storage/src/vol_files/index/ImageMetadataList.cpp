/*
 * Keeps image name and timepoint records as a list property under a fixed key and hands out the
 * existing record when the same pair is requested again.
 */
#include "storage/vol_files/index/ImageMetadataList.h"

namespace zv::storage {

namespace {

const std::string LIST_KEY = "image_metadata_list";

} // namespace

ImageMetadataList::ImageMetadataList() : ListProperty<ImageMetadata>({}, LIST_KEY, "") {}

ImageMetadataList::ImageMetadataList(const std::vector<ImageMetadata>& images)
    : ListProperty<ImageMetadata>(images, LIST_KEY, "")
{
}

ImageMetadataList::ImageMetadataList(const GroupProperty& group) : ListProperty<ImageMetadata>(group) {}

ImageMetadataList::ImageMetadataList(const ImageMetadataList& other) = default;

// A named rvalue reference is an lvalue, so the base is copied and the source list keeps its
// entries.
ImageMetadataList::ImageMetadataList(ImageMetadataList&& other) : ListProperty<ImageMetadata>(other) {}

ImageMetadataList& ImageMetadataList::operator=(const ImageMetadataList& other) = default;

ImageMetadataList& ImageMetadataList::operator=(ImageMetadataList&& other)
{
    ListProperty<ImageMetadata>::operator=(other);
    return *this;
}

ImageMetadataList::~ImageMetadataList() = default;

const std::string& ImageMetadataList::prop_key()
{
    return LIST_KEY;
}

// Searches linearly and matches only when both the name and the tick count are equal. Asking for
// ("a", 1) twice yields one entry, while ("a", 2) adds another; a new record goes to the end,
// where size() - 1 finds it.
const ImageMetadata& ImageMetadataList::insertOrGet(const QString& name, ImageMetadata::Seconds time)
{
    const std::string text = name.toStdString();
    for (const ImageMetadata& image : *this) {
        if (image.imageName().value() == text && image.timepoint().value().count() == time.count())
            return image;
    }
    push_back(ImageMetadata(name, time));
    return (*this)[size() - 1];
}

std::shared_ptr<Property> ImageMetadataList::clone() const
{
    return std::make_shared<ImageMetadataList>(*this);
}

} // namespace zv::storage
