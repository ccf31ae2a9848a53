#include "webpanel/widgets/KelvoAnalyticsBridge.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/ReadJsonValue.h"
#include "webpanel/RecordForms.h"
#include "webpanel/SaveDialogPaths.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"

#include <kelvo_analytics/AnalysisGroup.h>
#include <kelvo_analytics/BioPopulation.h>
#include <kelvo_analytics/ClusterInfo.h>
#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/SegmentationResult.h>
#include <kelvo_analytics/SegmentationSetup.h>
#include <kelvo_analytics/protocols/InstallInfo.h>
#include <kelvo_analytics/protocols/KelvoAnalyticsMetaTypes.h>

#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellAddress.h>
#include <foundation/AtomicFile.h>
#include <foundation/ConnectAcross.h>
#include <foundation/PathUtils.h>
#include <framestore/annotations/RIPlane.h>
#include <logging/Guard.h>
#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/ValidationError.h>
#include <record_store/CycleLocation.h>
#include <record_store/Definitions.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <storage/utils/ImageConversions.h>
#include <zvtools/Exception.h>

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::webpanel::widgets {

namespace {

/// What the page shows of a refused request: the refusal and its cause, as the log has them.
QString refusal(const char* what, const std::string& why)
{
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromStdString(why));
}

using zv::kelvo_analytics::IKelvoAnalytics;
using ClusterId = IKelvoAnalytics::ClusterId;
using ClusterParameterIndex = IKelvoAnalytics::ClusterParameterIndex;
using zv::kelvo_analytics::protocols::InstallInfo;
using zv::kelvo_analytics::protocols::InstallInfoList;

const QString WRONG_PROTOCOL_NUMBER = QStringLiteral("Wrong protocol number");
const QString CLUSTER_LIMIT_EXCEEDED =
    QStringLiteral("Clustering limit exceeded. Please contact Quorbel support for assistance.");
const QString CLUSTER_INFO_ERROR = QStringLiteral("Error while creating clusters info");

/// The property JSON of the page taken as a group record of type T (its ValidationError when the
/// tree has another shape).
template <class T>
T recordFromJson(const QJsonObject& json)
{
    const std::shared_ptr<Property> property = propertyFromQJson(json);
    const auto* group = dynamic_cast<const GroupProperty*>(property.get());
    if (!group)
        throw ValidationError("The page sent no group record");
    return T(*group);
}

/// The position of the first installed protocol equal to protocol, -1 when none is.
int protocolNumber(const InstallInfoList& installed, const InstallInfo& protocol)
{
    for (std::size_t i = 0; i < installed.size(); ++i) {
        if (installed[i] == protocol)
            return static_cast<int>(i);
    }
    return -1;
}

int protocolNumber(const InstallInfoList& installed, const std::optional<InstallInfo>& protocol)
{
    return protocol ? protocolNumber(installed, *protocol) : -1;
}

/// An element of a page array as an integer, 0 when it is no integral number.
std::int64_t integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    const auto integer = static_cast<std::int64_t>(number);
    return static_cast<double>(integer) == number ? integer : 0;
}

std::uint64_t indexOf(const QJsonValue& value)
{
    const std::int64_t integer = integerOf(value);
    // Identifiers count from 0: a negative one would wrap into a huge unsigned value.
    if (integer < 0)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Negative cluster id or parameter index");
    return static_cast<std::uint64_t>(integer);
}

std::vector<WellAddress> wellsOf(const QStringList& names)
{
    std::vector<WellAddress> wells;
    wells.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names)
        wells.push_back(zv::wellAddressFromString(name.toStdString()));
    return wells;
}

QList<int> ascending(const std::set<std::int64_t>& ids)
{
    QList<int> list;
    list.reserve(static_cast<qsizetype>(ids.size()));
    for (const std::int64_t id : ids)
        list.push_back(static_cast<int>(id));
    return list;
}

/// The decoded bytes of a page's Base64 text; empty when the text is not Base64.
QByteArray decodeBase64(const QString& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

class KelvoAnalyticsBridge::Private
{
public:
    Private(IKelvoAnalytics& engine, KelvoAnalyticsBridge& q, zv::storage::RecordStore& recordStore)
        : engine(engine), q(q), recordStore(recordStore)
    {
    }

    void onClustersCreated(bool success, QString message, const QList<ClusterId>& ids,
                           const QJsonObject& parameterValues)
    {
        ListProperty<zv::kelvo_analytics::ClusterInfo> clusters({}, "cluster_list", "");
        clusters.setDisplayName("");
        int total = 0;
        if (success && ids.size() > MAX_CLUSTERS) {
            success = false;
            message = CLUSTER_LIMIT_EXCEEDED;
        } else if (success) {
            logger::guard(
                LOGGER_NAME, ZV_HERE, "Couldn't read the clusters",
                [&] {
                    for (const ClusterId id : ids) {
                        auto representatives = engine.loadClusterRepresentatives(id);
                        for (auto& [image, annotations] : representatives) {
                            if (image.width() > widthLimit)
                                image = image.scaledToWidth(widthLimit, Qt::FastTransformation);
                        }
                        const std::size_t size = engine.getClusterSize(id);
                        clusters.push_back(zv::kelvo_analytics::ClusterInfo(id, representatives, size));
                        total += static_cast<int>(size);
                    }
                },
                [&] {
                    success = false;
                    message = CLUSTER_INFO_ERROR;
                });
        }
        emit q.clustersCreated(success, message, propertyToQJson(clusters), parameterValues, total);
    }

    void onPreviewComputed(bool success, const QString& message, ClusterId cluster, ClusterParameterIndex index,
                           const QList<QImage>& overlays)
    {
        const int clusterId = static_cast<int>(cluster.value());
        const int parameterIndex = static_cast<int>(index.value());
        if (!success) {
            emit q.previewComputed(false, message, clusterId, parameterIndex, 0, QByteArray());
            return;
        }
        for (qsizetype i = 0; i < overlays.size(); ++i) {
            emit q.previewComputed(
                true, message, clusterId, parameterIndex, static_cast<int>(i),
                zv::storage::QImageToBase64(overlays[i], zv::storage::ExportImageFormat::PNG, PREVIEW_QUALITY));
        }
    }

    void onSegmentationFinished(bool success, const QString& message, int resultId,
                                const std::optional<InstallInfo>& next)
    {
        const int nextToRun = guardSlot(
            ZV_HERE, "segmentationFinished",
            [&] { return next ? protocolNumber(engine.installedProtocols(), *next) : -1; }, -1);
        emit q.segmentationFinished(success, message, resultId, nextToRun);
    }

    /// The installed protocol of that number; empty when out of range.
    std::optional<InstallInfo> installed(int number) const
    {
        const InstallInfoList protocols = engine.installedProtocols();
        if (number < 0 || static_cast<std::size_t>(number) >= protocols.size())
            return std::nullopt;
        return protocols[static_cast<std::size_t>(number)];
    }

    static constexpr int PREVIEW_QUALITY = 80;

    IKelvoAnalytics& engine;
    KelvoAnalyticsBridge& q;
    zv::storage::RecordStore& recordStore;
    int widthLimit = 512;
};

KelvoAnalyticsBridge::KelvoAnalyticsBridge(WebChannelHelper& channel, zv::storage::RecordStore& recordStore,
                                           IKelvoAnalytics& engine,
                                           const std::optional<unsigned short>& analysisModulePort)
    : m_d(std::make_unique<Private>(engine, *this, recordStore))
{
    if (analysisModulePort)
        engine.addLocalhostProtocol(*analysisModulePort);

    // The events come from the engine's thread; cluster ids and overlay lists cross with them.
    zv::registerKelvoAnalyticsMetaTypes();
    using Events = zv::kelvo_analytics::KelvoAnalyticsEvents;
    Events& events = engine.events();
    zv::connectAcross(&events, &Events::applicationModuleLoaded, this, &KelvoAnalyticsBridge::applicationModuleLoaded);
    zv::connectAcross(&events, &Events::protocolSelected, this, &KelvoAnalyticsBridge::protocolLoadingFinished);
    zv::connectAcross(&events, &Events::segmentationPreparationFinished, this,
                      &KelvoAnalyticsBridge::segmentationPreparationFinished);
    zv::connectAcross(&events, &Events::clustersCreated, this,
                      [this](bool success, QString message, QList<ClusterId> ids, QJsonObject values) {
                          m_d->onClustersCreated(success, std::move(message), ids, values);
                      });
    zv::connectAcross(
        &events, &Events::previewComputed, this,
        [this](bool success, QString message, ClusterId cluster, ClusterParameterIndex index, QList<QImage> overlays) {
            m_d->onPreviewComputed(success, message, cluster, index, overlays);
        });
    zv::connectAcross(&events, &Events::initialPreviewsFinished, this, &KelvoAnalyticsBridge::initialPreviewsFinished);
    zv::connectAcross(&events, &Events::refinePreviewFinished, this, &KelvoAnalyticsBridge::refinePreviewFinished);
    zv::connectAcross(
        &events, &Events::segmentationFinished, this,
        [this](bool success, const QString& message, int resultId, const std::optional<InstallInfo>& next) {
            m_d->onSegmentationFinished(success, message, resultId, next);
        });
    zv::connectAcross(&events, &Events::resultsStored, this, &KelvoAnalyticsBridge::resultsStored);
    zv::connectAcross(&events, &Events::resultDeleted, this, &KelvoAnalyticsBridge::resultDeleted);
    zv::connectAcross(&events, &Events::metricsListed, this, &KelvoAnalyticsBridge::plottingMetrics);
    zv::connectAcross(&events, &Events::metricsComputed, this, &KelvoAnalyticsBridge::plottingData);
    zv::connectAcross(&events, &Events::metricsPerWellComputed, this, &KelvoAnalyticsBridge::plottingDataPerWell);
    zv::connectAcross(&events, &Events::filteredMetricsPerWellComputed, this,
                      &KelvoAnalyticsBridge::plottingFilteredDataPerWell);
    zv::connectAcross(&events, &Events::segmentationProgress, this, &KelvoAnalyticsBridge::segmentationProgress);
    zv::connectAcross(&events, &Events::plateViewComputed, this,
                      [this](bool success, QString message, int width, int height, const QString& source) {
                          emit plateViewComputed(success, message, plateViewToJson(width, height, source));
                      });
    zv::connectAcross(&events, &Events::fluoPreviewImagesComputed, this,
                      &KelvoAnalyticsBridge::fluoPreviewImagesComputed);

    channel.registerObject(QStringLiteral("kelvo_analytics_api"), this);
}

KelvoAnalyticsBridge::~KelvoAnalyticsBridge() = default;

// ---- protocols ----

bool KelvoAnalyticsBridge::openApplicationModuleFile(QString caption, QString path, QString filter)
{
    return guardSlot(ZV_HERE, "openApplicationModuleFile", [&] {
        const QString chosen = QFileDialog::getOpenFileName(nullptr, caption, path, filter);
        if (chosen.isEmpty())
            return false;
        m_d->engine.installApplicationModule(zv::pathFromQString(chosen));
        return true;
    });
}

QJsonArray KelvoAnalyticsBridge::listInstalledProtocols()
{
    return guardSlot(ZV_HERE, "listInstalledProtocols", [&] {
        QJsonArray protocols;
        for (const InstallInfo& info : m_d->engine.installedProtocols())
            protocols.append(installedProtocolToJson(info));
        return protocols;
    });
}

void KelvoAnalyticsBridge::selectProtocol(int protocolNumber, int parentResultId)
{
    guardSlot(ZV_HERE, "selectProtocol", [&] {
        const std::optional<InstallInfo> protocol = m_d->installed(protocolNumber);
        if (!protocol) {
            emit protocolLoadingFinished(false, WRONG_PROTOCOL_NUMBER, QJsonObject());
            return;
        }
        std::optional<zv::storage::ResultId> parent;
        if (parentResultId >= 0)
            parent = zv::storage::ResultId(parentResultId);
        m_d->engine.selectProtocol(*protocol, parent);
    });
}

bool KelvoAnalyticsBridge::uninstallProtocol(int protocolNumber)
{
    return guardSlot(ZV_HERE, "uninstallProtocol", [&] {
        const std::optional<InstallInfo> protocol = m_d->installed(protocolNumber);
        return protocol ? m_d->engine.uninstallProtocol(*protocol) : false;
    });
}

int KelvoAnalyticsBridge::fluoProtocolIndex(int resultId)
{
    return guardSlot(
        ZV_HERE, "fluoProtocolIndex",
        [&] {
            std::optional<InstallInfo> candidate = m_d->engine.findProtocol(zv::storage::ResultId(resultId));
            if (!candidate || candidate->protocolType() != ProtocolType::Fluo)
                candidate = m_d->engine.findChildProtocol(zv::storage::ResultId(resultId), ProtocolType::Fluo);
            return protocolNumber(m_d->engine.installedProtocols(), candidate);
        },
        -1);
}

bool KelvoAnalyticsBridge::isFluoProtocol(int resultId) const
{
    return guardSlot(ZV_HERE, "isFluoProtocol", [&] {
        const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
        return reading->getResult(zv::storage::ResultId(resultId)).protocol.protocolType == ProtocolType::Fluo;
    });
}

// ---- segmentation ----

void KelvoAnalyticsBridge::prepareSegmentation()
{
    guardSlot(ZV_HERE, "prepareSegmentation", [&] { m_d->engine.prepareSegmentation(); });
}

int KelvoAnalyticsBridge::fixedStride() const
{
    return guardSlot(
        ZV_HERE, "fixedStride", [&] { return m_d->engine.fixedStride(); }, -1);
}

void KelvoAnalyticsBridge::createClusters(QJsonObject locations, int cycleFirst, int cycleLast, int cycleStride,
                                          QString segmentationParameterDisplayName, QString segmentationParameterName,
                                          QString segmentationParameterValue, int sizeX)
{
    // A refusal is the page's answer at once: it waits for clustersCreated.
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Couldn't create clusters",
        [&] {
            const auto list = recordFromJson<LocationList>(locations);
            // Negative cycle numbers would wrap into huge unsigned ones.
            if (cycleFirst < 0 || cycleLast < 0 || cycleStride < 0)
                throw zv::RuntimeError("Negative cycle number or stride");
            // A stride of 0 never moves past the first cycle.
            if (cycleStride == 0)
                throw zv::RuntimeError("The cycle stride must be at least 1");
            if (cycleFirst > cycleLast)
                throw zv::RuntimeError("The first cycle comes after the last one");
            m_d->widthLimit = sizeX;
            m_d->engine.createClusters(list, std::uint64_t(cycleFirst), std::uint64_t(cycleLast),
                                       std::uint64_t(cycleStride), segmentationParameterDisplayName.toStdString(),
                                       segmentationParameterName.toStdString(),
                                       segmentationParameterValue.toStdString());
        },
        [&](const std::string& why) {
            emit clustersCreated(false, refusal("Couldn't create clusters", why), QJsonObject(), QJsonObject(), 0);
        });
}

bool KelvoAnalyticsBridge::skipPreview() const
{
    return guardSlot(ZV_HERE, "skipPreview", [&] { return m_d->engine.canSkipPreview(); });
}

void KelvoAnalyticsBridge::computeInitialPreviews(QJsonArray clusterIds)
{
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Couldn't compute initial previews",
        [&] {
            std::vector<ClusterId> ids;
            ids.reserve(static_cast<std::size_t>(clusterIds.size()));
            for (const QJsonValue& id : clusterIds)
                ids.emplace_back(indexOf(id));
            m_d->engine.computeInitialPreviews(ids);
        },
        [&](const std::string& why) {
            emit initialPreviewsFinished(false, refusal("Couldn't compute initial previews", why));
        });
}

void KelvoAnalyticsBridge::refinePreview(int clusterId, QJsonArray clusterParameterIndices)
{
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Couldn't refine preview",
        [&] {
            if (clusterId < 0)
                throw zv::RuntimeError("Negative cluster id");
            std::vector<ClusterParameterIndex> indices;
            indices.reserve(static_cast<std::size_t>(clusterParameterIndices.size()));
            for (const QJsonValue& index : clusterParameterIndices)
                indices.emplace_back(indexOf(index));
            m_d->engine.refinePreview(ClusterId(std::uint64_t(clusterId)), indices);
        },
        [&](const std::string& why) { emit refinePreviewFinished(false, refusal("Couldn't refine preview", why)); });
}

void KelvoAnalyticsBridge::cancelCurrentProcedure()
{
    guardSlot(ZV_HERE, "cancelCurrentProcedure", [&] { m_d->engine.cancel(); });
}

void KelvoAnalyticsBridge::runSegmentation(QString segmentationName, QJsonObject specialParameters)
{
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Couldn't run segmentation",
        [&] {
            IKelvoAnalytics::ClusterChoices choices;
            std::vector<std::pair<std::string, std::vector<std::pair<FluoChannel, zv::storage::FluoChannelResponse>>>>
                populations;
            std::map<std::string, std::vector<std::pair<FluoChannel, IKelvoAnalytics::FluoThreshold>>> thresholds;
            if (!specialParameters.isEmpty()) {
                const QJsonArray none;
                for (const QJsonValue& choice :
                     readJsonValue<QJsonArray>(specialParameters, QStringLiteral("clusters"), false, none))
                    choices.push_back(clusterChoiceFromJson(choice.toObject()));
                for (const QJsonValue& threshold :
                     readJsonValue<QJsonArray>(specialParameters, QStringLiteral("thresholds"), false, none)) {
                    const ThresholdChoice read = thresholdFromJson(threshold.toObject());
                    thresholds[read.groupName].emplace_back(read.channel, read.threshold);
                }
                for (const QJsonValue& population :
                     readJsonValue<QJsonArray>(specialParameters, QStringLiteral("biopops"), false, none)) {
                    const QJsonObject object = population.toObject();
                    std::vector<std::pair<FluoChannel, zv::storage::FluoChannelResponse>> responses;
                    const std::string name = readJsonValue<QString>(object, QStringLiteral("name"), true).toStdString();
                    for (const QJsonValue& response :
                         readJsonValue<QJsonArray>(object, QStringLiteral("fluoResponses"), true))
                        responses.push_back(fluoResponseFromJson(response.toObject()));
                    populations.emplace_back(name, std::move(responses));
                }
            }
            IKelvoAnalytics::BioPopulations bioPopulations;
            if (!populations.empty())
                bioPopulations = std::move(populations);
            IKelvoAnalytics::FluoPopulations fluoPopulations;
            if (!thresholds.empty())
                fluoPopulations = std::move(thresholds);
            m_d->engine.runSegmentation(segmentationName.trimmed().toStdString(), choices, bioPopulations,
                                        fluoPopulations);
        },
        [&](const std::string& why) {
            emit segmentationFinished(false, refusal("Couldn't run segmentation", why), -1, -1);
        });
}

void KelvoAnalyticsBridge::getFluoPreviewImages(QJsonObject locations, int cycleFirst, int cycleLast, int cycleStride,
                                                QString channelName, int imgSizeX)
{
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Couldn't create images preview",
        [&] {
            const auto list = recordFromJson<LocationList>(locations);
            const FluoChannel channel = zv::fluoChannelFromString(channelName.toStdString());
            if (imgSizeX < 0)
                throw zv::RuntimeError("Negative preview width");
            m_d->engine.computeFluoPreview(list, zv::storage::CycleRange{cycleFirst, cycleLast, cycleStride}, channel,
                                           std::size_t(imgSizeX));
        },
        [&](const std::string& why) {
            emit fluoPreviewImagesComputed(false, refusal("Couldn't create images preview", why), QJsonArray(), 0);
        });
}

QJsonObject KelvoAnalyticsBridge::getAcquisitionSettings() const
{
    return logger::guard(LOGGER_NAME, ZV_HERE, "Couldn't retrieve the acquisition settings", [&]() -> QJsonObject {
        const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
        return propertyToQJson(reading->getAcquisitionMetadata().settings);
    });
}

QJsonObject KelvoAnalyticsBridge::getAcquisitionSettingsForSegmentation(int resultId) const
{
    return logger::guard(
        LOGGER_NAME, ZV_HERE, fmt::format("Couldn't retrieve the acquisition settings for result {}", resultId),
        [&]() -> QJsonObject {
            const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
            return propertyToQJson(reading->getAcquisitionSettingsForResult(zv::storage::ResultId(resultId)));
        });
}

QJsonObject KelvoAnalyticsBridge::getSegmentationSetup(int resultID) const
{
    return logger::guard(LOGGER_NAME, ZV_HERE, "Couldn't retrieve the segmentation data", [&]() -> QJsonObject {
        const zv::storage::ResultId result(resultID);
        m_d->engine.loadGroups(result);
        const boost::filesystem::path savePath = m_d->recordStore.getCurrentSegmentationPath();
        const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
        const AcquisitionSettings settings = reading->getAcquisitionMetadata().settings;
        const zv::storage::ResultEntry entry = reading->getResult(result);
        std::vector<Location> locations;
        for (const auto& info : reading->getAllLocations())
            locations.push_back(info.location);
        std::vector<zv::kelvo_analytics::AnalysisGroup> groups;
        for (const auto& group : m_d->engine.groups())
            groups.emplace_back(static_cast<int>(group.id), group.name, group.locations);
        const zv::kelvo_analytics::SegmentationSetup setup(
            static_cast<int>(entry.cycleRange.first), static_cast<int>(entry.cycleRange.last),
            static_cast<int>(entry.cycleRange.stride), LocationList(locations), settings.measurementNumber().value(),
            settings.mountingMediumRI().value(), entry.protocol.name, boost::uuids::to_string(entry.protocol.uuid),
            entry.protocol.versionStr(), savePath, entry.name, entry.protocol.paramName, entry.protocol.paramValue,
            zv::kelvo_analytics::AnalysisGroupList(groups), settings.wellplate().uuid().value());
        return propertyToQJson(setup);
    });
}

QJsonObject KelvoAnalyticsBridge::resultVoxelSize(int resultId) const
{
    return guardSlot(ZV_HERE, "resultVoxelSize", [&]() -> QJsonObject {
        if (!m_d->recordStore.hasSegmentationOpen())
            return QJsonObject();
        const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
        std::optional<zv::storage::ResultId> result = zv::storage::ResultId(resultId);
        for (int generation = 0; result && generation < 2; ++generation) {
            for (const zv::storage::CycleLocation& point : reading->getResultCycleLocations(*result)) {
                const zv::CycleId cycle(static_cast<int>(point.first));
                if (reading->hasMip(point.second, cycle))
                    return propertyToQJson(
                        reading->getMipAnnotations(reading->getLocationId(point.second), cycle).voxelSize());
            }
            result = reading->getParentResultId(*result);
        }
        return QJsonObject();
    });
}

bool KelvoAnalyticsBridge::compatibleUtf8Settings() const
{
    return guardSlot(ZV_HERE, "compatibleUtf8Settings", [&] { return m_d->engine.codePagesSupported(); });
}

void KelvoAnalyticsBridge::openUtf8WindowsDialog() const
{
    webpanelLog()->warn("{}:{} The region settings are not supported on this platform", ZV_HERE);
}

void KelvoAnalyticsBridge::exit() const
{
    guardSlot(ZV_HERE, "exit", [&] { m_d->engine.closeSegmentation(); });
}

// ---- results, metrics, plots and plate view ----

QJsonObject KelvoAnalyticsBridge::listSegmentationResults() const
{
    return guardSlot(
        ZV_HERE, "listSegmentationResults", [&] { return propertyToQJson(m_d->engine.segmentationResults()); },
        propertyToQJson(zv::storage::detail::SegmentationResultList()));
}

void KelvoAnalyticsBridge::deleteSegmentationResult(int resultID) const
{
    guardSlot(ZV_HERE, "deleteSegmentationResult", [&] { m_d->engine.deleteSegmentationResult(resultID); });
}

bool KelvoAnalyticsBridge::savePlotSnapshot(QString fileName, QString imageBase64)
{
    return guardSlot(ZV_HERE, "savePlotSnapshot", [&] {
        const QString suffix = QFileInfo(fileName).suffix().toLower();
        if (!isSaveDialogPath(fileName) || (suffix != QLatin1String("png") && suffix != QLatin1String("svg"))) {
            webpanelLog()->error("{}:{} Refused to save a plot to {}: not a .png or .svg file chosen in a save dialog",
                                 ZV_HERE, fileName.toStdString());
            return false;
        }
        // Decoded before the file is touched, so that a bad payload leaves an existing file as it was.
        const QByteArray bytes = decodeBase64(imageBase64);
        if (bytes.isEmpty()) {
            webpanelLog()->error("{}:{} Refused to save a plot to {}: the image is empty or not Base64", ZV_HERE,
                                 fileName.toStdString());
            return false;
        }
        const zv::FileReplaceResult saved = zv::replaceFile(
            zv::pathFromQString(fileName), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!saved.ok()) {
            webpanelLog()->error("{}:{} Couldn't save the plot to {}: {}", ZV_HERE, fileName.toStdString(),
                                 saved.reason);
            return false;
        }
        return true;
    });
}

void KelvoAnalyticsBridge::openFolder(QString filename)
{
    guardSlot(ZV_HERE, "openFolder", [&] {
        const boost::filesystem::path folder = zv::pathFromQString(filename).parent_path();
        boost::system::error_code error;
        if (folder.empty() || !boost::filesystem::is_directory(folder, error)) {
            webpanelLog()->error("{}:{} Cannot open parent folder of {}", ZV_HERE, filename.toStdString());
            return;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    });
}

void KelvoAnalyticsBridge::listMetrics(int resultId)
{
    guardSlot(ZV_HERE, "listMetrics", [&] { m_d->engine.listMetrics(zv::storage::ResultId(resultId)); });
}

void KelvoAnalyticsBridge::getPlottingData(int resultId)
{
    guardSlot(ZV_HERE, "getPlottingData", [&] { m_d->engine.computeGroupMetrics(zv::storage::ResultId(resultId)); });
}

void KelvoAnalyticsBridge::getPlottingDataPerWell(int resultId)
{
    guardSlot(ZV_HERE, "getPlottingDataPerWell",
              [&] { m_d->engine.computePerWellMetrics(zv::storage::ResultId(resultId)); });
}

void KelvoAnalyticsBridge::getFilteredPlottingDataPerWell(int resultId, QString metricName, int popId,
                                                          QStringList listOfWells, QJsonArray listOfBioPopIds)
{
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Couldn't compute the filtered plots",
        [&] {
            const std::vector<WellAddress> wells = wellsOf(listOfWells);
            std::vector<zv::storage::PopulationId> populations;
            populations.reserve(static_cast<std::size_t>(listOfBioPopIds.size()));
            for (const QJsonValue& id : listOfBioPopIds)
                populations.emplace_back(id.isDouble() ? static_cast<std::int64_t>(id.toDouble()) : 0);
            m_d->engine.computePerWellFilteredMetrics(zv::storage::ResultId(resultId), metricName.toStdString(),
                                                      zv::storage::PopulationId(popId), wells, populations);
        },
        [&] { emit plottingFilteredDataPerWell(false, QString(), QJsonArray()); });
}

void KelvoAnalyticsBridge::getPlateView(int resultId, QString metricName, int filteringPopId, int sourcePopId,
                                        QStringList listOfWells, QString shownTitle, double valueFactor)
{
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Couldn't compute the plate view",
        [&] {
            const std::vector<WellAddress> wells = wellsOf(listOfWells);
            std::optional<zv::storage::PopulationId> filtering;
            if (filteringPopId > 0)
                filtering = zv::storage::PopulationId(filteringPopId);
            const zv::kelvo_analytics::PlateViewDisplay display{
                shownTitle.toStdString(), std::isfinite(valueFactor) && valueFactor > 0 ? valueFactor : 1.0};
            m_d->engine.computePlateView(zv::storage::ResultId(resultId), metricName.toStdString(), filtering, wells,
                                         zv::storage::PopulationId(sourcePopId), display);
        },
        [&] {
            emit plateViewComputed(false, QStringLiteral("Plateview computed."), plateViewToJson(0, 0, QString()));
        });
}

QList<int> KelvoAnalyticsBridge::metricsToHide() const
{
    return guardSlot(ZV_HERE, "metricsToHide", [&] { return ascending(m_d->engine.hiddenMetrics()); });
}

QList<int> KelvoAnalyticsBridge::addMetricToHide(int id)
{
    guardSlot(ZV_HERE, "addMetricToHide", [&] { m_d->engine.hideMetric(id); });
    return metricsToHide();
}

QList<int> KelvoAnalyticsBridge::removeMetricToHide(int id)
{
    guardSlot(ZV_HERE, "removeMetricToHide", [&] { m_d->engine.showMetric(id); });
    return metricsToHide();
}

// ---- analysis groups and populations ----

int KelvoAnalyticsBridge::createAnalysisGroup(QJsonObject analysisGroupProperty)
{
    webpanelLog()->debug("{}:{} Creating a new user group", ZV_HERE);
    return logger::guard(
        LOGGER_NAME, ZV_HERE, "Couldn't create analysis group",
        [&]() -> int {
            const auto group = recordFromJson<zv::kelvo_analytics::AnalysisGroup>(analysisGroupProperty);
            return m_d->engine.addGroup(group.areaName().value(), group.locations());
        },
        [&] { return -1; });
}

bool KelvoAnalyticsBridge::editAnalysisGroup(QJsonObject analysisGroupProperty, int userGroupId)
{
    webpanelLog()->debug("{}:{} Editing an existing user group", ZV_HERE);
    return logger::guard(
        LOGGER_NAME, ZV_HERE, "Couldn't edit analysis group",
        [&]() -> bool {
            const auto group = recordFromJson<zv::kelvo_analytics::AnalysisGroup>(analysisGroupProperty);
            return m_d->engine.updateGroup(userGroupId, group.areaName().value(), group.locations());
        },
        [&] { return false; });
}

bool KelvoAnalyticsBridge::deleteAnalysisGroup(int userGroupId)
{
    webpanelLog()->debug("{}:{} Deleting a user group", ZV_HERE);
    return guardSlot(ZV_HERE, "deleteAnalysisGroup", [&] { return m_d->engine.removeGroup(userGroupId); });
}

QJsonArray KelvoAnalyticsBridge::listPopulations(int resultId) const
{
    QJsonArray answer;
    logger::guard(LOGGER_NAME, ZV_HERE, "Couldn't retrieve populations", [&] {
        const zv::storage::ResultId result(resultId);
        const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
        for (const auto& population : reading->getPopulations(result, true)) {
            QJsonArray legends;
            for (const auto& [color, label] : reading->getColormap(population.id, result).colorLegendPairs()) {
                legends.append(
                    QJsonObject{{QStringLiteral("label"), QString::fromStdString(label)},
                                {QStringLiteral("color"), QStringLiteral("#") + QString::fromStdString(color)}});
            }
            answer.append(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(population.id.value())},
                                      {QStringLiteral("name"), QString::fromStdString(population.name)},
                                      {QStringLiteral("legends"), legends}});
        }
    });
    return answer;
}

QJsonArray KelvoAnalyticsBridge::listBioPopulations(int resultId)
{
    return logger::guard(LOGGER_NAME, ZV_HERE, "Can't list bio populations", [&]() -> QJsonArray {
        QJsonArray answer;
        for (const auto& population : m_d->engine.populations(zv::storage::ResultId(resultId))) {
            QJsonArray responses;
            for (const auto& [channel, response] : population.channels) {
                responses.append(QJsonObject{
                    {QStringLiteral("channel"), QString::fromStdString(zv::fluoChannelDisplayName(channel))},
                    {QStringLiteral("value"),
                     QString::fromStdString(zv::storage::fluoChannelResponseString(response))}});
            }
            answer.append(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(population.id)},
                                      {QStringLiteral("name"), QString::fromStdString(population.name)},
                                      {QStringLiteral("fluoResponses"), responses}});
        }
        return answer;
    });
}

bool KelvoAnalyticsBridge::setBioPopulations(int resultId, QJsonArray pops)
{
    return logger::guard(
        LOGGER_NAME, ZV_HERE, "Can't set bio populations",
        [&]() -> bool {
            std::vector<zv::kelvo_analytics::BioPopulation> populations;
            for (const QJsonValue& element : pops) {
                const QJsonObject object = element.toObject();
                zv::kelvo_analytics::BioPopulation population;
                population.id = -1;
                population.name = object.value(QStringLiteral("name")).toString().toStdString();
                for (const QJsonValue& response : object.value(QStringLiteral("fluoResponses")).toArray()) {
                    const QJsonObject pair = response.toObject();
                    const auto value =
                        zv::storage::fluoChannelResponse(pair.value(QStringLiteral("value")).toString().toStdString());
                    const FluoChannel channel =
                        zv::fluoChannelFromDisplayName(pair.value(QStringLiteral("channel")).toString().toStdString());
                    // The first response of a channel wins.
                    population.channels.emplace(channel, value);
                }
                populations.push_back(std::move(population));
            }
            return m_d->engine.savePopulations(zv::storage::ResultId(resultId), populations);
        },
        [&] { return false; });
}

} // namespace zv::webpanel::widgets
