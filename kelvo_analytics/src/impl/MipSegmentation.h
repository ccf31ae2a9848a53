#pragma once

// The segmentation strategy of protocols of Python API 6 and later, whose server does the whole
// segmentation: clustering gives one default cluster, previews are not offered, and the run posts
// one task, "/mip/compute/automated", which the server writes into the .seg file while the store
// has it closed. createMipSegmentation picks this strategy or the legacy one by API version.
//
// Threads: as IMipSegmentation; the run blocks the engine thread (an event loop thread that owns
// the server's service and client) until the task ends; the events' cancel may come from any
// thread.

#include "impl/FluoSegmentation.h"
#include "impl/IMipSegmentation.h"

#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/ServerProtocolHelper.h>

#include <record_store/Definitions.h>
#include <record_store/Ids.h>
#include <zvtools/Exception.h>

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::storage {
class RecordStore;
}

namespace zv::kelvo_analytics {

class MetricsManager;

/// An operation this strategy does not offer.
class NotImplementedException : public zv::Exception
{
public:
    explicit NotImplementedException(const std::string& message);
    void raise() const override;
    NotImplementedException* clone() const override;
};

class MipSegmentation : public IMipSegmentation
{
public:
    /// events, protocol and recordStore outlive the strategy; environment and unsetVariables go to
    /// the server's process; waitForJobs is called before the .seg file is closed for a run.
    MipSegmentation(KelvoAnalyticsEvents& events, std::unique_ptr<protocols::IProtocol>& protocol,
                    storage::RecordStore& recordStore, std::map<QString, QString> environment,
                    std::vector<QString> unsetVariables, MetricJobsWait waitForJobs = {});
    ~MipSegmentation() override;

    /// Keeps the locations and cycles for the run; answers one cluster, 0, with an empty parameter.
    void createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last, std::uint64_t stride,
                        const std::optional<protocols::ProtocolRunParameter>& parameter) override;
    /// 0 (logged).
    std::uint64_t getClusterSize(ClusterId cluster) override;
    /// Empty (logged).
    std::vector<std::pair<QImage, annotations::Annotations>> loadClusterRepresentatives(ClusterId cluster) override;
    /// The three previews answer failure with "Not implemented" (logged at error level).
    void computeInitialPreviews(const std::vector<ClusterId>& clusters) override;
    void refinePreview(ClusterId cluster, const std::vector<ClusterParameterIndex>& parameters) override;
    bool computePreview(ClusterId cluster, ClusterParameterIndex parameter, PreviewProgress&& progress) override;
    /// Answers resultsStored (on success) and segmentationFinished; the choices and populations are
    /// not used.
    bool runSegmentation(const std::string& resultName,
                         const std::vector<std::pair<ClusterId, ClusterParameterIndex>>& choices,
                         const IKelvoAnalytics::FluoPopulations& fluoPopulations) override;

private:
    KelvoAnalyticsEvents& m_events;
    storage::RecordStore& m_recordStore;
    std::unique_ptr<protocols::IProtocol>& m_protocol;
    LocationList m_locations;
    storage::CycleRange m_cycles;
    ServerProtocolHelper m_serverHelper;
    MetricJobsWait m_waitForJobs;
};

/// The legacy strategy for an API version below 6, MipSegmentation otherwise (which uses neither
/// nextProtocol, parentResult nor metricsManager).
std::unique_ptr<IMipSegmentation> createMipSegmentation(
    const protocols::InstallInfo& protocolInfo, KelvoAnalyticsEvents& events,
    std::unique_ptr<protocols::IProtocol>& protocol, storage::RecordStore& recordStore,
    const std::optional<protocols::InstallInfo>& nextProtocol, const std::optional<storage::ResultId>& parentResult,
    MetricsManager& metricsManager, std::map<QString, QString> environment, std::vector<QString> unsetVariables,
    MetricJobsWait waitForJobs = {});

} // namespace zv::kelvo_analytics
