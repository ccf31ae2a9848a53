/*
 * Connects a web page to the analysis engine through the channel object kelvo_analytics_api.
 * Requests travel from the slots to the engine, and the results of long work come back later as
 * engine events, which the constructor wires to the bridge's signals, some of them through Private
 * to reshape their arguments. Slots with a direct answer mostly run inside guardSlot, while those
 * whose answer is a signal use logger::guard with a handler that emits this signal as failed, so
 * that the page is not left waiting. Queries about stored results open a read transaction on the
 * current segmentation.
 */
#include "webpanel/bridges/KelvoAnalyticsBridge.h"

#include "KelvoAnalyticsBridge_P.h"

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
    // Both texts go into one arg call, which fills the two places in a single pass. With chained
    // calls, a percent sign and digit inside the first text could be taken for a place to fill.
    return QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromStdString(why));
}

const QString WRONG_PROTOCOL_NUMBER = QStringLiteral("Wrong protocol number");

/// An element of a page array as an integer, 0 when it is no integral number.
std::int64_t integerOf(const QJsonValue& value)
{
    // Only a JSON number counts: the string "7" gives 0, without an attempt to parse it.
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    const auto integer = static_cast<std::int64_t>(number);
    // The cast drops the fraction, so comparing back tells whether there was one: 3.0 becomes 3
    // and compares equal, while 2.5 becomes 2, differs, and gives 0.
    return static_cast<double>(integer) == number ? integer : 0;
}

// Throws on a negative value, so it must be called inside a guard. In computeInitialPreviews and
// refinePreview the exception reaches the failure handler, which turns it into the failed signal.
std::uint64_t indexOf(const QJsonValue& value)
{
    const std::int64_t integer = integerOf(value);
    // Identifiers count from 0: a negative one would wrap into a huge unsigned value.
    if (integer < 0)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "Negative cluster id or parameter index");
    return static_cast<std::uint64_t>(integer);
}

} // namespace

KelvoAnalyticsBridge::KelvoAnalyticsBridge(WebChannelHelper& channel, zv::storage::RecordStore& recordStore,
                                           IKelvoAnalytics& engine,
                                           const std::optional<unsigned short>& analysisModulePort)
    : m_d(std::make_unique<Private>(engine, *this, recordStore))
{
    // Without a port no local protocol is added. This runs before the connections below, so the
    // bridge does not receive a signal emitted during this call.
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
    // This event passes through Private because its arguments differ from those of the bridge's
    // own clustersCreated signal, which carries two JSON objects and a number. The same goes for
    // segmentationFinished below, where the event brings an optional InstallInfo and the page gets
    // an integer.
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

    // Registered last: by the time the page can call a slot, m_d exists and the events are
    // connected, so an early request does not lose its answer.
    channel.registerObject(QStringLiteral("kelvo_analytics_api"), this);
}

KelvoAnalyticsBridge::~KelvoAnalyticsBridge() = default;

// ---- protocols ----

bool KelvoAnalyticsBridge::openApplicationModuleFile(QString caption, QString path, QString filter)
{
    return guardSlot(ZV_HERE, "openApplicationModuleFile", [&] {
        const QString chosen = QFileDialog::getOpenFileName(nullptr, caption, path, filter);
        // The dialog returns an empty string when the user cancels; the engine is then left alone
        // and the page gets false.
        if (chosen.isEmpty())
            return false;
        // The true that follows says only that a file was chosen and handed over without an
        // exception. The outcome of the loading is told by applicationModuleLoaded.
        m_d->engine.installApplicationModule(zv::pathFromQString(chosen));
        return true;
    });
}

QJsonArray KelvoAnalyticsBridge::listInstalledProtocols()
{
    return guardSlot(ZV_HERE, "listInstalledProtocols", [&] {
        QJsonArray protocols;
        // The array keeps the order of the engine's list, the same list in which fluoProtocolIndex
        // looks up the number it returns. Installing or removing a protocol can therefore make
        // numbers held by the page out of date.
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
            // The page waits for this signal after selecting a protocol, so an unknown number is
            // answered through it and the engine is not called.
            emit protocolLoadingFinished(false, WRONG_PROTOCOL_NUMBER, QJsonObject());
            return;
        }
        std::optional<zv::storage::ResultId> parent;
        // A negative number means that there is no parent, while 0 is a valid id: -1 leaves the
        // optional empty and 0 gives ResultId(0).
        if (parentResultId >= 0)
            parent = zv::storage::ResultId(parentResultId);
        m_d->engine.selectProtocol(*protocol, parent);
    });
}

bool KelvoAnalyticsBridge::uninstallProtocol(int protocolNumber)
{
    return guardSlot(ZV_HERE, "uninstallProtocol", [&] {
        const std::optional<InstallInfo> protocol = m_d->installed(protocolNumber);
        // An unknown number gives false without reaching the engine, the same answer as a removal
        // the engine reports as failed.
        return protocol ? m_d->engine.uninstallProtocol(*protocol) : false;
    });
}

int KelvoAnalyticsBridge::fluoProtocolIndex(int resultId)
{
    return guardSlot(
        ZV_HERE, "fluoProtocolIndex",
        [&] {
            // The protocol found for the result itself comes first. If there is none, or it is not
            // of the Fluo type, a child protocol of that type is looked for instead. The last
            // argument of guardSlot makes -1 the answer after an exception, as 0 could be taken
            // for a protocol's number.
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
    // The fallback of -1 sets a failed call apart from a real stride, which createClusters
    // requires to be at least 1.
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
            // Parsing and checks come before the engine is called. Whatever throws here ends in
            // the handler below, which emits clustersCreated as failed with the reason, so a
            // refused request starts no work.
            const auto list = recordFromJson<LocationList>(locations);
            // Negative cycle numbers would wrap into huge unsigned ones.
            if (cycleFirst < 0 || cycleLast < 0 || cycleStride < 0)
                throw zv::RuntimeError("Negative cycle number or stride");
            // A stride of 0 never moves past the first cycle.
            if (cycleStride == 0)
                throw zv::RuntimeError("The cycle stride must be at least 1");
            // Equal numbers are allowed and ask for a single cycle: 4 to 4 passes, 5 to 4 is
            // refused.
            if (cycleFirst > cycleLast)
                throw zv::RuntimeError("The first cycle comes after the last one");
            // The engine is not given the width, so it is kept here, and set before the request so
            // that it is in place when the answer comes. A request refused by the checks above
            // leaves the earlier value.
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
            // The whole list is converted before the engine is called: for the ids 3 and -1 the
            // second one throws, and no preview is computed for 3 either.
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
            // The id arrives as a plain int and does not pass through indexOf, so it needs its own
            // check before the unsigned cast below.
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
            // An empty object asks for a run without special parameters: the choices stay empty
            // and both population arguments keep their default value.
            if (!specialParameters.isEmpty()) {
                // The fallback for the three optional lists: a missing key is read as an empty
                // array, and its loop does nothing.
                const QJsonArray none;
                for (const QJsonValue& choice :
                     readJsonValue<QJsonArray>(specialParameters, QStringLiteral("clusters"), false, none))
                    choices.push_back(clusterChoiceFromJson(choice.toObject()));
                for (const QJsonValue& threshold :
                     readJsonValue<QJsonArray>(specialParameters, QStringLiteral("thresholds"), false, none)) {
                    const ThresholdChoice read = thresholdFromJson(threshold.toObject());
                    // Thresholds arrive as a flat list and are gathered by group name. Entries for
                    // A, B and A again give two thresholds under A, in the order they came, and
                    // one under B. The map hands the groups on sorted by name, and a repeated
                    // channel within a group is kept as a further entry.
                    thresholds[read.groupName].emplace_back(read.channel, read.threshold);
                }
                for (const QJsonValue& population :
                     readJsonValue<QJsonArray>(specialParameters, QStringLiteral("biopops"), false, none)) {
                    // An element that is not an object becomes an empty one. The name and the
                    // responses are then missing, and unlike the lists above they are read as
                    // required, without a fallback.
                    const QJsonObject object = population.toObject();
                    std::vector<std::pair<FluoChannel, zv::storage::FluoChannelResponse>> responses;
                    const std::string name = readJsonValue<QString>(object, QStringLiteral("name"), true).toStdString();
                    for (const QJsonValue& response :
                         readJsonValue<QJsonArray>(object, QStringLiteral("fluoResponses"), true))
                        responses.push_back(fluoResponseFromJson(response.toObject()));
                    // Populations go into a vector, not a map: they keep the page's order, and two
                    // with the same name stay separate.
                    populations.emplace_back(name, std::move(responses));
                }
            }
            // Assigned only when the page named at least one population, so the engine gets the
            // default value and not an empty list. The thresholds below are treated the same way.
            IKelvoAnalytics::BioPopulations bioPopulations;
            if (!populations.empty())
                bioPopulations = std::move(populations);
            IKelvoAnalytics::FluoPopulations fluoPopulations;
            if (!thresholds.empty())
                fluoPopulations = std::move(thresholds);
            // Blanks around the name are dropped, so a name made of blanks only reaches the engine
            // as an empty one.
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
            // The width is cast to an unsigned size below, where -1 would become a huge number. A
            // width of 0 passes on to the engine.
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
    // The message is built before the guarded work starts, so that the log names the result
    // concerned.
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
        // Must come before groups() is read further down, which returns what the engine holds at
        // that time. Although this method is const, the call changes the engine's state: its
        // groups are now those of this result.
        m_d->engine.loadGroups(result);
        const boost::filesystem::path savePath = m_d->recordStore.getCurrentSegmentationPath();
        const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
        const AcquisitionSettings settings = reading->getAcquisitionMetadata().settings;
        const zv::storage::ResultEntry entry = reading->getResult(result);
        std::vector<Location> locations;
        // These are all locations of the open segmentation, not only those belonging to the
        // requested result.
        for (const auto& info : reading->getAllLocations())
            locations.push_back(info.location);
        std::vector<zv::kelvo_analytics::AnalysisGroup> groups;
        for (const auto& group : m_d->engine.groups())
            groups.emplace_back(static_cast<int>(group.id), group.name, group.locations);
        // The arguments are matched by position, and several neighbours share a type: three
        // integers for the cycles, then runs of strings for the protocol and its parameter.
        // Swapping two of them would still compile and would show the page values under the wrong
        // names.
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
        // Having no segmentation open is an ordinary state here: it is answered with an empty
        // object before anything is asked of the store that needs one.
        if (!m_d->recordStore.hasSegmentationOpen())
            return QJsonObject();
        const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
        std::optional<zv::storage::ResultId> result = zv::storage::ResultId(resultId);
        // Looks at the result itself, then at its parent, and no further. If result 7 has no MIP
        // and its parent 3 has one, the first round finds nothing and the second answers from 3. A
        // result without a parent ends the loop early, because the optional is then empty.
        for (int generation = 0; result && generation < 2; ++generation) {
            for (const zv::storage::CycleLocation& point : reading->getResultCycleLocations(*result)) {
                const zv::CycleId cycle(static_cast<int>(point.first));
                // The annotations are read only where a MIP exists, and the first one found
                // supplies the voxel size for the whole result; later points are not compared with
                // it.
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
    // Despite its name, this closes the segmentation in the engine and does not end the
    // application.
    guardSlot(ZV_HERE, "exit", [&] { m_d->engine.closeSegmentation(); });
}

} // namespace zv::webpanel::widgets
