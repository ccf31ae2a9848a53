#include "kelvo_analytics/ClusterInfo.h"

#include "RecordChildren.h"

#include <framestore/annotations/RIVol.h>
#include <properties/ChildAccess.h>

#include <limits>

namespace zv::kelvo_analytics {

namespace {

const std::string CLUSTER_KEY = "cluster";
const std::string ID_KEY = "id";
const std::string IMAGES_KEY = "representativeImages";
const std::string COUNT_KEY = "nbOfImages";

constexpr int MAX_INT = std::numeric_limits<int>::max();

using IntChild = NumericProperty<int>;
using ImageList = ClusterInfo::RepresentativeImageList;

GroupProperty::Children clusterChildren(IKelvoAnalytics::ClusterId id,
                                        const std::vector<std::pair<QImage, annotations::Annotations>>& images,
                                        std::size_t numberOfImages)
{
    std::vector<RepresentativeImage> representatives;
    representatives.reserve(images.size());
    for (const auto& [image, annotations] : images) {
        const annotations::RIVol volume(annotations);
        representatives.emplace_back(image, volume.minRIValue().value(), volume.maxRIValue().value());
    }
    auto list = records::unlabelled<ImageList>(representatives, IMAGES_KEY, std::string());
    return {records::numberChild<int>(static_cast<int>(id.value()), ID_KEY, 0, MAX_INT), list,
            records::numberChild<int>(static_cast<int>(numberOfImages), COUNT_KEY, 0, MAX_INT)};
}

/// Copies of the stored children, read one after the other; the representatives are rebuilt one
/// by one from their groups.
GroupProperty::Children clusterChildrenFromGroup(const GroupProperty& group)
{
    auto id = std::make_shared<IntChild>(childAs<IntChild>(group, ID_KEY));
    auto list = std::make_shared<ImageList>(readChild<ImageList>(group, IMAGES_KEY));
    auto count = std::make_shared<IntChild>(childAs<IntChild>(group, COUNT_KEY));
    return {id, list, count};
}

} // namespace

ClusterInfo::ClusterInfo(IKelvoAnalytics::ClusterId id,
                         const std::vector<std::pair<QImage, annotations::Annotations>>& images,
                         std::size_t numberOfImages)
    : GroupProperty(clusterChildren(id, images, numberOfImages), CLUSTER_KEY, std::string())
{
    records::clearDisplayName(*this);
}

ClusterInfo::ClusterInfo(const GroupProperty& group)
    : GroupProperty(clusterChildrenFromGroup(group), group.name(), std::string())
{
    records::clearDisplayName(*this);
}

ClusterInfo::ClusterInfo(const ClusterInfo& other) = default;

// A move copies the group, as a copy does: the moved-from record stays whole.
ClusterInfo::ClusterInfo(ClusterInfo&& other) : GroupProperty(other) {}

ClusterInfo& ClusterInfo::operator=(const ClusterInfo& other)
{
    records::assignRecord(*this, other);
    return *this;
}

ClusterInfo& ClusterInfo::operator=(ClusterInfo&& other)
{
    records::assignRecord(*this, other);
    return *this;
}

ClusterInfo::~ClusterInfo() = default;

NumericProperty<int>& ClusterInfo::id()
{
    return records::childOf<IntChild>(*this, ID_KEY);
}

const NumericProperty<int>& ClusterInfo::id() const
{
    return records::childOf<IntChild>(*this, ID_KEY);
}

ClusterInfo::RepresentativeImageList& ClusterInfo::representativeImages()
{
    return records::childOf<ImageList>(*this, IMAGES_KEY);
}

const ClusterInfo::RepresentativeImageList& ClusterInfo::representativeImages() const
{
    return records::childOf<ImageList>(*this, IMAGES_KEY);
}

NumericProperty<int>& ClusterInfo::nbOfImages()
{
    return records::childOf<IntChild>(*this, COUNT_KEY);
}

const NumericProperty<int>& ClusterInfo::nbOfImages() const
{
    return records::childOf<IntChild>(*this, COUNT_KEY);
}

std::shared_ptr<Property> ClusterInfo::clone() const
{
    return std::make_shared<ClusterInfo>(*this);
}

} // namespace zv::kelvo_analytics
