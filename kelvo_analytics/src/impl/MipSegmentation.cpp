#include "impl/MipSegmentation.h"

#include "EngineUtils.h"
#include "impl/LegacyMipSegmentation.h"

#include <kelvo_analytics/InitialParameter.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/LogAndThrow.h>
#include <zvtools/Exception.h>
#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/protocols/ProtocolService.h>

#include <propstore/PropertyToJson.h>
#include <record_store/RecordStore.h>
#include <zvtools/CancellationToken.h>

#include <QJsonDocument>
#include <QObject>

#include <exception>

namespace zv::kelvo_analytics {

namespace {

const TaskMilliseconds REQUEST_TIMEOUT{SEGMENTATION_REQUEST_TIMEOUT_MS};
constexpr int FIRST_SERVER_API_VERSION = 6;

/// Logs "Not implemented" at error level where the operation was refused; the answer's text.
QString notImplemented(std::string_view source, int line)
{
    try {
        logAndThrow<NotImplementedException>(source, line, "Not implemented");
    } catch (const NotImplementedException& refused) {
        return QString::fromUtf8(refused.what());
    }
}

} // namespace

NotImplementedException::NotImplementedException(const std::string& message) : zv::Exception(message) {}

void NotImplementedException::raise() const
{
    throw *this;
}

NotImplementedException* NotImplementedException::clone() const
{
    return new NotImplementedException(*this);
}

MipSegmentation::MipSegmentation(KelvoAnalyticsEvents& events, std::unique_ptr<protocols::IProtocol>& protocol,
                                 storage::RecordStore& recordStore, std::map<QString, QString> environment,
                                 std::vector<QString> unsetVariables, MetricJobsWait waitForJobs)
    : m_events(events), m_recordStore(recordStore), m_protocol(protocol),
      m_serverHelper(events, protocol, recordStore, std::move(environment), std::move(unsetVariables)),
      m_waitForJobs(std::move(waitForJobs))
{
}

MipSegmentation::~MipSegmentation() = default;

void MipSegmentation::createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last,
                                     std::uint64_t stride, const std::optional<protocols::ProtocolRunParameter>&)
{
    analyticsLog()->warn("{}:{} Creating default clusters", ZV_HERE);
    m_locations = locations;
    m_cycles = storage::CycleRange{static_cast<std::int64_t>(first), static_cast<std::int64_t>(last),
                                   static_cast<std::int64_t>(stride)};
    const QJsonObject parameter =
        QJsonDocument::fromJson(QByteArray::fromStdString(propertyToJson(InitialParameter(), false))).object();
    emit m_events.clustersCreated(true, QString(), QList<ClusterId>{ClusterId(0)}, parameter);
}

std::uint64_t MipSegmentation::getClusterSize(ClusterId)
{
    analyticsLog()->warn("{}:{} Not implemented", ZV_HERE);
    return 0;
}

std::vector<std::pair<QImage, annotations::Annotations>> MipSegmentation::loadClusterRepresentatives(ClusterId)
{
    analyticsLog()->warn("{}:{} Not implemented", ZV_HERE);
    return {};
}

void MipSegmentation::computeInitialPreviews(const std::vector<ClusterId>&)
{
    // Answered, so that a caller waiting for the end of the previews is not left waiting.
    emit m_events.initialPreviewsFinished(false, notImplemented(ZV_HERE));
}

void MipSegmentation::refinePreview(ClusterId, const std::vector<ClusterParameterIndex>&)
{
    emit m_events.refinePreviewFinished(false, notImplemented(ZV_HERE));
}

bool MipSegmentation::computePreview(ClusterId cluster, ClusterParameterIndex parameter, PreviewProgress&&)
{
    emit m_events.previewComputed(false, notImplemented(ZV_HERE), cluster, parameter, {});
    return false;
}

bool MipSegmentation::runSegmentation(const std::string& resultName,
                                      const std::vector<std::pair<ClusterId, ClusterParameterIndex>>&,
                                      const IKelvoAnalytics::FluoPopulations&)
{
    const boost::filesystem::path path = m_recordStore.getCurrentSegmentationPath();
    CancellationToken token;
    QObject context;
    QObject::connect(&m_events, &KelvoAnalyticsEvents::cancel, &context, [&token] { token.cancel(); });
    bool succeeded = false;
    std::optional<storage::ResultId> before;
    std::string failure;
    try {
        if (!m_serverHelper.ensureServerRunning())
            logAndThrow<RuntimeError>(ZV_HERE, "Server is not running");
        if (m_locations.size() == 0)
            logAndThrow<RuntimeError>(ZV_HERE, "No location to run segmentation on.");
        m_protocol->service().setProgressCallback(m_serverHelper.generateReportCallBack());
        const QJsonObject body{{"parent_id", 1},
                               {"name", QString::fromStdString(resultName)},
                               {"wells", wellsToJson(m_locations)},
                               {"cycle_range", cycleRangeToJson(m_cycles)}};
        before = latestResultId(m_recordStore);
        closeForServer(m_recordStore, m_waitForJobs);
        postTaskAndWait(*m_serverHelper.restClient(), "/mip/compute/automated", body, REQUEST_TIMEOUT, m_events, token);
        succeeded = true;
    } catch (const TaskCancelledException&) {
        failure = "it was cancelled";
    } catch (const std::exception& error) {
        // Logged where it was raised.
        failure = error.what();
    }
    return finishServerRun(m_events, m_recordStore, path, succeeded, before, failure);
}

std::unique_ptr<IMipSegmentation> createMipSegmentation(
    const protocols::InstallInfo& protocolInfo, KelvoAnalyticsEvents& events,
    std::unique_ptr<protocols::IProtocol>& protocol, storage::RecordStore& recordStore,
    const std::optional<protocols::InstallInfo>& nextProtocol, const std::optional<storage::ResultId>& parentResult,
    MetricsManager& metricsManager, std::map<QString, QString> environment, std::vector<QString> unsetVariables,
    MetricJobsWait waitForJobs)
{
    if (protocolInfo.APIVersion().value() < FIRST_SERVER_API_VERSION)
        return std::make_unique<LegacyMipSegmentation>(events, protocol, recordStore, nextProtocol, parentResult,
                                                       metricsManager, std::move(environment),
                                                       std::move(unsetVariables));
    return std::make_unique<MipSegmentation>(events, protocol, recordStore, std::move(environment),
                                             std::move(unsetVariables), std::move(waitForJobs));
}

} // namespace zv::kelvo_analytics
