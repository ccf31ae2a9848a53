#pragma once

// The segmentation strategy of a protocol that segments projections: clustering of the chosen
// projections, the representatives of a cluster, previews of candidate parameter values and the
// full run. Every operation answers through the engine's events.
//
// Threads: the clustering, the previews and the run execute on the engine thread, one at a time;
// getClusterSize and loadClusterRepresentatives on the caller's thread, never while a
// createClusters replaces the clusters.

#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/protocols/ProtocolRunParameter.h>
#include <kelvo_analytics/protocols/Script.h>

#include <framestore/annotations/Annotations.h>

#include <QImage>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::kelvo_analytics {

class IMipSegmentation
{
public:
    using ClusterId = IKelvoAnalytics::ClusterId;
    using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;
    using PreviewProgress = std::function<void(double, protocols::Script::Step)>;

    virtual ~IMipSegmentation() = default;

    /// Answers clustersCreated.
    virtual void createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last,
                                std::uint64_t stride,
                                const std::optional<protocols::ProtocolRunParameter>& parameter) = 0;
    /// The number of projections of the cluster; 0 (logged) for an unknown one.
    virtual std::uint64_t getClusterSize(ClusterId cluster) = 0;
    /// The stored projections of the cluster's representatives with their annotations.
    virtual std::vector<std::pair<QImage, annotations::Annotations>> loadClusterRepresentatives(ClusterId cluster) = 0;
    /// Answers previewComputed per preview, then initialPreviewsFinished.
    virtual void computeInitialPreviews(const std::vector<ClusterId>& clusters) = 0;
    /// Answers previewComputed per preview, then refinePreviewFinished.
    virtual void refinePreview(ClusterId cluster, const std::vector<ClusterParameterIndex>& parameters) = 0;
    /// Answers previewComputed.
    virtual bool computePreview(ClusterId cluster, ClusterParameterIndex parameter, PreviewProgress&& progress) = 0;
    /// Answers resultsStored and segmentationFinished.
    virtual bool runSegmentation(const std::string& resultName,
                                 const std::vector<std::pair<ClusterId, ClusterParameterIndex>>& choices,
                                 const IKelvoAnalytics::FluoPopulations& fluoPopulations) = 0;
};

} // namespace zv::kelvo_analytics
