#pragma once

// The segmentation strategy of protocols whose Python API is below 6: each step of the protocol
// runs as a separate Python process on TIFF files in the working directory of the open .seg file.
// createClusters extracts the chosen projections and runs the clustering step; previews run the
// preprocessing, mask and postprocessing steps in preview mode on a cluster's representatives;
// runSegmentation runs every step on the chosen clusters and stores the outcome as a new result of
// the .seg file in one write transaction.
//
// Threads: as IMipSegmentation. The events' cancel reaches a running clustering or preview from
// any thread (direct connections).

#include "impl/IMipSegmentation.h"

#include <kelvo_analytics/ClusteringInfo.h>
#include <kelvo_analytics/protocols/InputMip.h>
#include <kelvo_analytics/protocols/InstallInfo.h>

#include "WorkingDirectoriesManager.h"

#include <record_store/Ids.h>
#include <zvtools/timings/ProgressTimings.h>

#include <QString>

#include <map>
#include <memory>
#include <set>
#include <string>

namespace zv::storage {
class RecordStore;
}

namespace zv::kelvo_analytics::protocols {
class AnalyticsTimings;
class IProtocol;
} // namespace zv::kelvo_analytics::protocols

namespace zv::kelvo_analytics {

class KelvoAnalyticsEvents;
class MetricsManager;

class LegacyMipSegmentation : public IMipSegmentation
{
public:
    using FreeSpace = WorkingDirectoriesManager::FreeSpace;
    using Reporter = std::shared_ptr<ProgressTimings::ProgressReporter>;

    /// protocol must hold a protocol for the strategy's life. freeSpace measures the volume of
    /// the .seg file for the clustering's space check, extractionSpace for the extraction's (the
    /// file system's own figure when empty).
    LegacyMipSegmentation(KelvoAnalyticsEvents& events, std::unique_ptr<protocols::IProtocol>& protocol,
                          storage::RecordStore& recordStore, const std::optional<protocols::InstallInfo>& nextProtocol,
                          const std::optional<storage::ResultId>& parentResult, MetricsManager& metricsManager,
                          std::map<QString, QString> environment, std::vector<QString> unsetVariables,
                          FreeSpace freeSpace = {}, FreeSpace extractionSpace = {});
    ~LegacyMipSegmentation() override;

    void createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last, std::uint64_t stride,
                        const std::optional<protocols::ProtocolRunParameter>& parameter) override;
    std::uint64_t getClusterSize(ClusterId cluster) override;
    std::vector<std::pair<QImage, annotations::Annotations>> loadClusterRepresentatives(ClusterId cluster) override;
    void computeInitialPreviews(const std::vector<ClusterId>& clusters) override;
    void refinePreview(ClusterId cluster, const std::vector<ClusterParameterIndex>& parameters) override;
    bool computePreview(ClusterId cluster, ClusterParameterIndex parameter, PreviewProgress&& progress) override;
    bool runSegmentation(const std::string& resultName,
                         const std::vector<std::pair<ClusterId, ClusterParameterIndex>>& choices,
                         const IKelvoAnalytics::FluoPopulations& fluoPopulations) override;

    /// Created on the first call over the record store (which wipes the working directory).
    WorkingDirectoriesManager& workingDirectoriesManager();

    /// A preview progress function: -1.0 restarts the reporter's current timer; any other fraction
    /// sets the remaining size of the script step's preview timing step to remaining - size x fraction.
    static PreviewProgress resetablePreviewReporter(const Reporter& reporter, std::uint64_t size,
                                                    std::uint64_t remaining,
                                                    const protocols::AnalyticsTimings& timings);
    /// The same for one fixed timing step.
    static std::function<void(double)> resetableReporter(const Reporter& reporter, std::uint64_t size,
                                                         std::uint64_t remaining, ProgressTimings::Step step);
    /// The sum of the sizes of folder/name; a missing file fails with the file system's error.
    static std::uint64_t imagesSize(const boost::filesystem::path& folder, const InitialParameter::StringList& names);
    /// name when it is not in used, else name + " (k)" for the smallest free k from 1; the
    /// returned name is added to used.
    static std::string uniqueGroupName(std::set<std::string>& used, const std::string& name);

private:
    struct RunSettings
    {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::uint64_t stride = 0;
        std::string paramDisplayName;
        std::string paramName;
        std::vector<protocols::ProtocolRunParameter> runParameters;
    };

    /// Lets the tests reach the run settings and the byte count of a run.
    friend class LegacyMipSegmentationProbe;

    /// The projection files of the names (in the images folder) as inputs of the API version.
    std::vector<protocols::InputMip> projectionInputs(const InitialParameter::StringList& names, int apiVersion);
    /// The projection files of the cluster's representatives as inputs of the API version.
    std::vector<protocols::InputMip> representativeInputs(const ClusteringInfo& cluster, int apiVersion);
    /// Stores the outputs of a run as a new result in one write transaction, which the metrics
    /// store commits; answers resultsStored and returns the new result's id, -1 when nothing was
    /// stored, with its reason in failure.
    int storeResults(const std::string& resultName,
                     const std::vector<std::pair<ClusterId, ClusterParameterIndex>>& choices,
                     const boost::filesystem::path& runFolder, const boost::filesystem::path& masksFolder,
                     const boost::filesystem::path& metricsFolder, std::string& failure);
    /// (complete, overlays): the stored projections of the inputs with the outlines of their masks.
    std::pair<bool, QList<QImage>> computeOverlays(const std::vector<protocols::InputMip>& inputs,
                                                   const boost::filesystem::path& masksFolder);
    /// The installed protocol's API version; zv::RuntimeError "Unsupported protocol: ..." outside
    /// the accepted range.
    int checkedApiVersion() const;

    KelvoAnalyticsEvents& m_events;
    storage::RecordStore& m_recordStore;
    std::unique_ptr<protocols::IProtocol>& m_protocol;
    MetricsManager& m_metricsManager;
    std::map<QString, QString> m_environment;
    std::vector<QString> m_unsetVariables;
    std::unique_ptr<WorkingDirectoriesManager> m_workingDirectories;
    std::unique_ptr<protocols::AnalyticsTimings> m_timings;
    ProgressTimings::Callback m_progress;
    std::optional<protocols::InstallInfo> m_nextProtocol;
    std::optional<storage::ResultId> m_parentResult;
    std::vector<ClusteringInfo> m_clusters;
    std::unique_ptr<RunSettings> m_runSettings;
    std::uint64_t m_totalImageBytes = 0;
    FreeSpace m_freeSpace;
    FreeSpace m_extractionSpace;
};

} // namespace zv::kelvo_analytics
