#include "impl/FluoSegmentation.h"

#include "EngineUtils.h"

#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/LogAndThrow.h>
#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/protocols/ProtocolService.h>

#include <foundation/JsonValue.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <zvtools/CancellationToken.h>
#include <zvtools/Exception.h>

#include <QObject>

#include <exception>

namespace zv::kelvo_analytics {

namespace {

const TaskMilliseconds REQUEST_TIMEOUT{SEGMENTATION_REQUEST_TIMEOUT_MS};

} // namespace

QJsonArray wellsToJson(const LocationList& locations)
{
    QJsonArray wells;
    for (std::size_t i = 0; i < locations.size(); ++i)
        wells.append(QString::fromStdString(locations[i].well().wellName()));
    return wells;
}

QJsonObject cycleRangeToJson(const storage::CycleRange& cycles)
{
    return QJsonObject{{"first", static_cast<qint64>(cycles.first)},
                       {"last", static_cast<qint64>(cycles.last)},
                       {"stride", static_cast<qint64>(cycles.stride)}};
}

QJsonArray bioPopulationsToJson(const IKelvoAnalytics::BioPopulations::value_type& populations)
{
    QJsonArray list;
    for (const auto& [name, responses] : populations) {
        QJsonArray channels;
        for (const auto& [channel, response] : responses)
            channels.append(
                QJsonObject{{"channel", QString::fromStdString(fluoChannelToString(channel))},
                            {"response", QString::fromStdString(storage::fluoChannelResponseString(response))}});
        list.append(QJsonObject{{"name", QString::fromStdString(name)}, {"response", channels}});
    }
    return list;
}

QJsonArray fluoPopulationsToJson(const IKelvoAnalytics::FluoPopulations::value_type& populations)
{
    QJsonArray list;
    for (const auto& [group, thresholds] : populations) {
        QJsonArray channels;
        for (const auto& [channel, threshold] : thresholds)
            channels.append(QJsonObject{{"channel", QString::fromStdString(fluoChannelToString(channel))},
                                        {"fluo_threshold", static_cast<int>(threshold)}});
        list.append(QJsonObject{{"group_name", QString::fromStdString(group)}, {"info", channels}});
    }
    return list;
}

std::optional<storage::ResultId> latestResultId(storage::RecordStore& recordStore)
{
    const auto transaction = recordStore.getCurrentSegmentation().readTransaction();
    try {
        return transaction->getLatestResultId();
    } catch (const std::exception&) {
        // A file without any result.
        return std::nullopt;
    }
}

void closeForServer(storage::RecordStore& recordStore, const MetricJobsWait& waitForJobs)
{
    if (waitForJobs) {
        analyticsLog()->debug("{}:{} Waiting for the running metric requests before closing {}", ZV_HERE,
                              recordStore.getCurrentSegmentationPath().string());
        waitForJobs();
    }
    if (!recordStore.closeCurrentSegmentation())
        logAndThrow<RuntimeError>(ZV_HERE, "Could not close the segmentation file for the protocol server");
}

bool finishServerRun(KelvoAnalyticsEvents& events, storage::RecordStore& recordStore,
                     const boost::filesystem::path& path, bool succeeded,
                     const std::optional<storage::ResultId>& before, std::string failure)
{
    int resultId = -1;
    try {
        if (!recordStore.hasSegmentationOpen() && !path.empty())
            recordStore.openSegmentation(path);
        if (succeeded) {
            const std::optional<storage::ResultId> latest = latestResultId(recordStore);
            // A server that stored nothing must not make an older result look like the new one.
            if (!latest || (before && latest->value() <= before->value())) {
                analyticsLog()->error("{}:{} The protocol server stored no new result", ZV_HERE);
                succeeded = false;
                failure = "the protocol server stored no new result";
            } else {
                resultId = static_cast<int>(latest->value());
            }
        }
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Could not read the result of the segmentation: {}", ZV_HERE, error.what());
        succeeded = false;
        resultId = -1;
        failure = std::string("its result could not be read: ") + error.what();
    }
    if (succeeded)
        emit events.resultsStored(true, QString(), resultId);
    const QString message =
        succeeded
            ? QString()
            : QString::fromStdString("The segmentation failed: " + (failure.empty() ? "no reason was given" : failure));
    emit events.segmentationFinished(succeeded, message, resultId, std::nullopt);
    return succeeded;
}

FluoSegmentation::FluoSegmentation(KelvoAnalyticsEvents& events, std::unique_ptr<protocols::IProtocol>& protocol,
                                   storage::RecordStore& recordStore,
                                   const std::optional<storage::ResultId>& parentResult,
                                   std::map<QString, QString> environment, std::vector<QString> unsetVariables,
                                   MetricJobsWait waitForJobs)
    : m_events(events), m_recordStore(recordStore), m_protocol(protocol), m_parentResult(parentResult),
      m_serverHelper(events, protocol, recordStore, std::move(environment), std::move(unsetVariables)),
      m_waitForJobs(std::move(waitForJobs))
{
}

FluoSegmentation::~FluoSegmentation() = default;

std::tuple<QJsonArray, double> FluoSegmentation::getPreviewImages(const LocationList& locations,
                                                                  const storage::CycleRange& cycles,
                                                                  FluoChannel channel, std::uint64_t width)
{
    CancellationToken token;
    QObject context;
    QObject::connect(&m_events, &KelvoAnalyticsEvents::cancel, &context, [&token] { token.cancel(); });
    if (!m_parentResult)
        logAndThrow<RuntimeError>(ZV_HERE, "No parent result selected");
    if (!m_serverHelper.ensureServerRunning())
        logAndThrow<RuntimeError>(ZV_HERE, "Server is not running");
    m_protocol->service().setProgressCallback([](double) {});
    // Held until the preview returns, as the server reads the file meanwhile.
    const auto transaction = m_recordStore.getCurrentSegmentation().readTransaction();
    const storage::ChannelId channelId = transaction->getChannelId(channel);
    const QJsonObject body{{"result_id", static_cast<int>(m_parentResult->value())},
                           {"wells", wellsToJson(locations)},
                           {"cycle_range", cycleRangeToJson(cycles)},
                           {"channel_id", static_cast<int>(channelId.value())},
                           {"size_x", static_cast<int>(width)}};
    const QJsonObject answer = postTaskAndWait(*m_serverHelper.restClient(), "/fluo/preview/select_images", body,
                                               REQUEST_TIMEOUT, m_events, token)
                                   .value_or(QJsonObject());
    const auto threshold = getJsonValue<double>(answer, "threshold", true, std::nullopt, LOGGER_NAME);
    const auto images = getJsonValue<QJsonArray>(answer, "images", true, std::nullopt, LOGGER_NAME);
    return {images, threshold};
}

bool FluoSegmentation::runSegmentation(const std::string& name, const BioPopulations& bioPopulations,
                                       const FluoPopulations& fluoPopulations)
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
        m_protocol->service().setProgressCallback(m_serverHelper.generateReportCallBack());
        if (m_parentResult) {
            QJsonObject body{{"parent_id", static_cast<qint64>(m_parentResult->value())},
                             {"name", QString::fromStdString(name)},
                             {"wells", QJsonArray()},
                             {"cycle_range", QJsonObject{{"first", 0}, {"last", 1}, {"stride", 1}}}};
            QString route = "/fluo/compute/automated";
            if (bioPopulations && fluoPopulations) {
                body["bio_pops"] = bioPopulationsToJson(*bioPopulations);
                body["fluo_pops"] = fluoPopulationsToJson(*fluoPopulations);
                route = "/fluo/compute/manual";
            }
            before = latestResultId(m_recordStore);
            closeForServer(m_recordStore, m_waitForJobs);
            postTaskAndWait(*m_serverHelper.restClient(), route, body, REQUEST_TIMEOUT, m_events, token);
            succeeded = true;
        } else {
            failure = "a fluorescence analysis follows an analysis result, and none was chosen";
        }
    } catch (const TaskCancelledException&) {
        failure = "it was cancelled";
    } catch (const std::exception& error) {
        // Logged where it was raised.
        failure = error.what();
    }
    return finishServerRun(m_events, m_recordStore, path, succeeded, before, failure);
}

} // namespace zv::kelvo_analytics
