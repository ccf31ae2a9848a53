#pragma once

// The clusters that the clustering step of an older protocol writes into "clusters.json": per
// cluster its images, representatives, outliers and the proposed segmentation parameter.

#include <kelvo_analytics/InitialParameter.h>

#include <propstore/detail/GroupPropertyInterface.h>
#include <propstore/detail/ListPropertyOf.h>

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace zv::kelvo_analytics {

/// "clustering_info": children "segmentation_group_parameter", "images", "representatives" and
/// "outliers". Stored children are found by name, in any order; a missing parameter reads as the
/// default one, and a parameter without name is not written.
class ClusteringInfo : public property::GroupPropertyInterface<ClusteringInfo>
{
public:
    using StringList = InitialParameter::StringList;

    /// Default parameter, empty lists.
    ClusteringInfo();
    ClusteringInfo(const InitialParameter& parameter, const std::vector<std::string>& images,
                   const std::vector<std::string>& representatives, const std::vector<std::string>& outliers);
    ClusteringInfo(const ClusteringInfo& other);
    ClusteringInfo& operator=(const ClusteringInfo& other);
    ~ClusteringInfo() override;

    InitialParameter& parameter();
    const InitialParameter& parameter() const;
    StringList& images();
    const StringList& images() const;
    StringList& representatives();
    const StringList& representatives() const;
    StringList& outliers();
    const StringList& outliers() const;

    /// Logs "Missing key: <child>" for every missing list and then returns false.
    bool deserialise(const IKeyValueStore& store) override;
    bool serialise(IKeyValueStore& store) const override;
};

/// "clustering_info_list", the root of "clusters.json".
class ClusteringInfoList : public property::ListPropertyOf<ClusteringInfo>
{
public:
    ClusteringInfoList();
    ClusteringInfoList(const ClusteringInfoList& other);
    ClusteringInfoList& operator=(const ClusteringInfoList& other);
    ~ClusteringInfoList() override;
};

/// Reads a "clusters.json" (wrapped with its version or bare). zv::RuntimeError "File not found:
/// <quoted path>" when nothing is there, the file opener's error when it cannot be opened, and
/// "Invalid file format: <cause>" for anything unreadable, a cluster without one of its lists
/// included ("Invalid file format: Cannot deserialize cluster info"). Never a partial list.
ClusteringInfoList loadClusteringInfoList(const boost::filesystem::path& path);

} // namespace zv::kelvo_analytics
