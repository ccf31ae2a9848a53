#pragma once

// One cluster as the user interface shows it before a segmentation: its identifier, its
// representative images (with the refractive-index range of each) and its number of images.

#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/RepresentativeImage.h>

#include <framestore/annotations/Annotations.h>
#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>

#include <QImage>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace zv::kelvo_analytics {

/// "cluster" (from a group: the group's name), empty display name; children "id",
/// "representativeImages" and "nbOfImages", keys in this mixed case.
class ClusterInfo : public GroupProperty
{
public:
    using RepresentativeImageList = ListProperty<RepresentativeImage>;

    /// One representative per pair, in order, with the RI range of the pair's annotations read as
    /// a refractive-index volume record (its ValidationError when they are none). The id and the
    /// count are kept as 32-bit ints from 0.
    ClusterInfo(IKelvoAnalytics::ClusterId id, const std::vector<std::pair<QImage, annotations::Annotations>>& images,
                std::size_t numberOfImages);
    /// Every child required; "representativeImages" must be a group of groups that read as
    /// RepresentativeImage and keeps its names. ValidationError at the first offending child.
    explicit ClusterInfo(const GroupProperty& group);
    ClusterInfo(const ClusterInfo& other);
    ClusterInfo(ClusterInfo&& other);
    /// The other's display name and copies of its children; the name stays.
    ClusterInfo& operator=(const ClusterInfo& other);
    ClusterInfo& operator=(ClusterInfo&& other);
    ~ClusterInfo() override;

    NumericProperty<int>& id();
    const NumericProperty<int>& id() const;
    RepresentativeImageList& representativeImages();
    const RepresentativeImageList& representativeImages() const;
    NumericProperty<int>& nbOfImages();
    const NumericProperty<int>& nbOfImages() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::kelvo_analytics
