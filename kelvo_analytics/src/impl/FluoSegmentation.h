#pragma once

// The segmentation of fluorescence protocols, done by the protocol's own server: preview images
// from which the user picks a threshold ("/fluo/preview/select_images"), and the run, automated
// or with explicit populations ("/fluo/compute/automated", "/fluo/compute/manual"), which the
// server writes into the .seg file while the store has it closed. Also the encoders of the
// request bodies that the server routes share.
//
// Threads: both operations run on the engine thread (an event loop thread that owns the server's
// service and client) and block it until the task ends; the events' cancel may come from any
// thread.

#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/protocols/ServerProtocolHelper.h>

#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/LocationList.h>
#include <record_store/Definitions.h>
#include <record_store/Ids.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zv::storage {
class RecordStore;
}

namespace zv::kelvo_analytics {

namespace protocols {
class IProtocol;
}

class KelvoAnalyticsEvents;

/// The time-out of each request of a segmentation task.
inline constexpr double SEGMENTATION_REQUEST_TIMEOUT_MS = 100000.0;

/// One well name per location, in list order (a well with several locations is listed as often).
QJsonArray wellsToJson(const LocationList& locations);
/// {"first", "last", "stride"}.
QJsonObject cycleRangeToJson(const storage::CycleRange& cycles);
/// [{"name", "response": [{"channel", "response"}, ...]}, ...] in list order.
QJsonArray bioPopulationsToJson(const IKelvoAnalytics::BioPopulations::value_type& populations);
/// [{"group_name", "info": [{"channel", "fluo_threshold"}, ...]}, ...] in group-name order.
QJsonArray fluoPopulationsToJson(const IKelvoAnalytics::FluoPopulations::value_type& populations);

/// Waits until the engine's running metric requests have ended: they hold read transactions on
/// the .seg file, which must be closed for the server.
using MetricJobsWait = std::function<void()>;

/// The newest result id of the open .seg file; empty when it holds no result.
std::optional<storage::ResultId> latestResultId(storage::RecordStore& recordStore);

/// Waits for the metric requests, then closes the .seg file so that the server can write it;
/// RuntimeError when the store cannot close it.
void closeForServer(storage::RecordStore& recordStore, const MetricJobsWait& waitForJobs);

/// Ends a server segmentation run: opens the .seg file at path again when the store has none
/// open, checks that the run stored a result newer than before (a run that stored nothing fails),
/// answers resultsStored on success and segmentationFinished always, a failure with its reason
/// ("The segmentation failed: <failure>", or the check's own). Returns the run's success.
bool finishServerRun(KelvoAnalyticsEvents& events, storage::RecordStore& recordStore,
                     const boost::filesystem::path& path, bool succeeded,
                     const std::optional<storage::ResultId>& before, std::string failure = {});

class FluoSegmentation
{
public:
    using BioPopulations = IKelvoAnalytics::BioPopulations;
    using FluoPopulations = IKelvoAnalytics::FluoPopulations;

    /// events, protocol (the engine's slot of the selected protocol) and recordStore outlive the
    /// strategy; environment and unsetVariables go to the server's process. waitForJobs is called
    /// before the .seg file is closed for a run (nothing to wait for when empty).
    FluoSegmentation(KelvoAnalyticsEvents& events, std::unique_ptr<protocols::IProtocol>& protocol,
                     storage::RecordStore& recordStore, const std::optional<storage::ResultId>& parentResult,
                     std::map<QString, QString> environment, std::vector<QString> unsetVariables,
                     MetricJobsWait waitForJobs = {});
    ~FluoSegmentation();
    FluoSegmentation(const FluoSegmentation&) = delete;
    FluoSegmentation& operator=(const FluoSegmentation&) = delete;

    /// (images as the server gave them, threshold). Throws "No parent result selected", "Server is
    /// not running", the task's failures, the record database's for an unknown channel, and
    /// "Key not found: ..." / "Cannot convert key ..." for an answer without those members.
    std::tuple<QJsonArray, double> getPreviewImages(const LocationList& locations, const storage::CycleRange& cycles,
                                                    FluoChannel channel, std::uint64_t width);
    /// Answers resultsStored (on success) and segmentationFinished; never throws.
    bool runSegmentation(const std::string& name, const BioPopulations& bioPopulations,
                         const FluoPopulations& fluoPopulations);

private:
    KelvoAnalyticsEvents& m_events;
    storage::RecordStore& m_recordStore;
    std::unique_ptr<protocols::IProtocol>& m_protocol;
    std::optional<storage::ResultId> m_parentResult;
    ServerProtocolHelper m_serverHelper;
    MetricJobsWait m_waitForJobs;
};

} // namespace zv::kelvo_analytics
