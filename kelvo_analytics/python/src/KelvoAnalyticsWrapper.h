#pragma once

// A private analysis engine for a Python script. Each long operation returns a future (two for a
// run) that a handler of the engine's events ends; a handler is connected directly, so it runs on
// the engine's emitting thread and takes the interpreter lock only while it builds Python values.
// One connection handle per kind of operation: a new call replaces what its handle holds, so an
// earlier future of the same kind is left as it was.
//
// Lives on the Python thread that created it; its methods are called there with the interpreter
// lock held and release it while the engine runs a call. The record store and the opened-files
// coordinator must outlive the object.

#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/protocols/InstallInfo.h>

#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/LocationList.h>
#include <record_store/Definitions.h>
#include <record_store/Ids.h>

#include <zvpython/PythonFuture.h>

#include <pymodule/Pybind.h>

#include <QMetaObject>

#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::storage {
class RecordStore;
class OpenedFilesCoordinator;
} // namespace zv::storage

namespace zv::kelvo_analytics {

/// A fluorescence threshold as a script gives it: anything int() accepts.
struct FluoThresholdValue
{
    FluoThresholdValue() = default;
    explicit FluoThresholdValue(std::int64_t number) : m_value(number) {}
    std::int64_t value() const { return m_value; }

private:
    std::int64_t m_value = 0;
};

class KelvoAnalyticsWrapper
{
public:
    using FuturePtr = std::shared_ptr<PythonFuture>;
    using ClusterId = IKelvoAnalytics::ClusterId;
    using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;
    using Responses =
        std::vector<std::pair<std::string, std::vector<std::pair<FluoChannel, storage::FluoChannelResponse>>>>;
    using Thresholds = std::map<std::string, std::vector<std::pair<FluoChannel, FluoThresholdValue>>>;

    KelvoAnalyticsWrapper(storage::RecordStore& recordStore, storage::OpenedFilesCoordinator& coordinator);
    /// Over an engine made elsewhere, on the same store.
    KelvoAnalyticsWrapper(std::unique_ptr<IKelvoAnalytics> engine, storage::RecordStore& recordStore);
    /// Drops the handles without disconnecting, then destroys the engine (and with it every
    /// remaining connection) with the interpreter lock released.
    ~KelvoAnalyticsWrapper();
    KelvoAnalyticsWrapper(const KelvoAnalyticsWrapper&) = delete;
    KelvoAnalyticsWrapper& operator=(const KelvoAnalyticsWrapper&) = delete;

    FuturePtr installApplicationModule(const std::string& path);
    protocols::InstallInfoList installedProtocols() const;
    storage::detail::SegmentationResultList segmentationResults() const;
    FuturePtr selectProtocol(const protocols::InstallInfo& protocol, const std::optional<storage::ResultId>& parent);
    FuturePtr prepareSegmentation();
    /// ValueError (a zero step) before the engine is called.
    FuturePtr createClusters(const LocationList& locations, std::int64_t cycles, const pybind11::slice& range,
                             const std::string& displayName, const std::string& name, const std::string& value);
    FuturePtr computeInitialPreviews(const std::vector<ClusterId>& clusters);
    FuturePtr computePreview(ClusterId cluster, ClusterParameterIndex parameter);
    std::pair<FuturePtr, FuturePtr> runSegmentation(
        const std::string& name, const std::vector<std::pair<ClusterId, ClusterParameterIndex>>& clusters,
        const std::optional<Responses>& responses, const std::optional<Thresholds>& thresholds);
    /// (well plate, locations, groups); an item that could not be read is None.
    pybind11::tuple loadResult(storage::ResultId result);
    FuturePtr loadMetrics(storage::ResultId result);
    FuturePtr loadMetricsPerWell(storage::ResultId result);

    /// The engine itself (its events object among others).
    IKelvoAnalytics& engine() { return *m_engine; }

private:
    enum Handle
    {
        InstallHandle,
        SelectHandle,
        PrepareHandle,
        ClustersHandle,
        InitialPreviewsHandle,
        PreviewHandle,
        SegmentationHandle,
        StoredHandle,
        MetricsHandle,
        HandleCount
    };

    /// Disconnects what the handle holds and keeps the new connection there.
    void replace(Handle handle, QMetaObject::Connection connection);
    /// A future on the metrics handle that resolves with the JSON text of the engine's answer on
    /// answered, once compute has asked for it.
    FuturePtr metricsFuture(const char* name, void (KelvoAnalyticsEvents::*answered)(bool, QString, QJsonArray) const,
                            const std::function<void()>& compute);

    std::unique_ptr<IKelvoAnalytics> m_engine;
    storage::RecordStore& m_recordStore;
    QMetaObject::Connection m_connections[HandleCount];
};

} // namespace zv::kelvo_analytics
