// The analysis engine's bridge: the results, their metrics, plots and plate view, the analysis
// groups and populations.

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

// Turns the page's well names into addresses, one per name in the page's order, so duplicates stay
// and an empty list gives an empty vector. Both well-based computations, the filtered plots and
// the plate view, call it inside their guard, so an exception thrown while converting a name ends
// in their failure signal.
std::vector<WellAddress> wellsOf(const QStringList& names)
{
    std::vector<WellAddress> wells;
    wells.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names)
        wells.push_back(zv::wellAddressFromString(name.toStdString()));
    return wells;
}

// A std::set iterates in increasing order, so no sort is needed: the ids {7, 2, 5} come out as [2,
// 5, 7]. Each id is narrowed from 64 bits to int because the page's list holds ints, so ids have
// to stay within int range.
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
    // The abort option makes a stray character fail the whole decode; Qt's default would skip it
    // and return altered bytes. Empty text decodes to empty bytes too, so a caller can't tell it
    // from invalid text by the result.
    const auto decoded = QByteArray::fromBase64Encoding(text.toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

// ---- results, metrics, plots and plate view ----

QJsonObject KelvoAnalyticsBridge::listSegmentationResults() const
{
    // The last argument is the answer when the engine call fails: an empty result list serialized
    // by the same function, so the page gets the same JSON shape in both cases.
    return guardSlot(
        ZV_HERE, "listSegmentationResults", [&] { return propertyToQJson(m_d->engine.segmentationResults()); },
        propertyToQJson(zv::storage::detail::SegmentationResultList()));
}

void KelvoAnalyticsBridge::deleteSegmentationResult(int resultID) const
{
    // Nothing is returned, so the page can't learn from this call whether the result was deleted.
    guardSlot(ZV_HERE, "deleteSegmentationResult", [&] { m_d->engine.deleteSegmentationResult(resultID); });
}

// Returns true only once the file has been replaced. Each refusal is logged with its reason and
// returns false, and the checks run from the cheapest to the write itself: path and suffix, then
// the payload, then the file.
bool KelvoAnalyticsBridge::savePlotSnapshot(QString fileName, QString imageBase64)
{
    return guardSlot(ZV_HERE, "savePlotSnapshot", [&] {
        // Only the text after the last dot counts, and lowercasing it lets "plot.v2.PNG" pass as
        // "png".
        const QString suffix = QFileInfo(fileName).suffix().toLower();
        if (!isSaveDialogPath(fileName) || (suffix != QLatin1String("png") && suffix != QLatin1String("svg"))) {
            webpanelLog()->error("{}:{} Refused to save a plot to {}: not a .png or .svg file chosen in a save dialog",
                                 ZV_HERE, fileName.toStdString());
            return false;
        }
        // Decoded before the file is touched, so that a bad payload leaves an existing file as it was.
        const QByteArray bytes = decodeBase64(imageBase64);
        // Covers an empty payload as well as undecodable text, since decodeBase64 returns empty
        // bytes for both; without it an empty image would replace the user's file.
        if (bytes.isEmpty()) {
            webpanelLog()->error("{}:{} Refused to save a plot to {}: the image is empty or not Base64", ZV_HERE,
                                 fileName.toStdString());
            return false;
        }
        // The view borrows the buffer of bytes, which therefore has to live until replaceFile
        // returns. The length is passed explicitly because PNG data contains zero bytes, at which
        // a plain C string would end.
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
        // The page passes a file's path and the folder around it is opened: "/data/run/plot.png"
        // gives "/data/run". A bare "plot.png" has an empty parent and is refused below.
        const boost::filesystem::path folder = zv::pathFromQString(filename).parent_path();
        boost::system::error_code error;
        // With the error_code overload a missing or unreadable folder makes is_directory return
        // false instead of throwing, so it ends in the log message here.
        if (folder.empty() || !boost::filesystem::is_directory(folder, error)) {
            webpanelLog()->error("{}:{} Cannot open parent folder of {}", ZV_HERE, filename.toStdString());
            return;
        }
        // fromLocalFile builds a file URL and handles spaces and other special characters in the
        // path, which parsing the path as URL text would not do reliably.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    });
}

void KelvoAnalyticsBridge::listMetrics(int resultId)
{
    // The page's plain int is wrapped in ResultId here, as in the other result slots. The slot
    // returns void, so the metrics are not part of the call's own answer.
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

// Computes the per-well metrics of one result, restricted by a population, wells and bio
// populations. The slot has no return value, so when converting the arguments or starting the
// computation throws, the handler emits the result signal with false and empty data; otherwise the
// page would get no answer to that request.
void KelvoAnalyticsBridge::getFilteredPlottingDataPerWell(int resultId, QString metricName, int popId,
                                                          QStringList listOfWells, QJsonArray listOfBioPopIds)
{
    logger::guard(
        LOGGER_NAME, ZV_HERE, "Couldn't compute the filtered plots",
        [&] {
            const std::vector<WellAddress> wells = wellsOf(listOfWells);
            std::vector<zv::storage::PopulationId> populations;
            populations.reserve(static_cast<std::size_t>(listOfBioPopIds.size()));
            // JSON numbers are doubles, so 12 arrives as 12.0 and is cast back to an integer. An
            // element that isn't a number becomes id 0 rather than being dropped, so the vector
            // keeps the length and order of the page's array.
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
            // Zero or a negative id from the page means no filtering and leaves the optional
            // empty; 3 filters by population 3. The source population has no such convention and
            // is passed on as it came.
            std::optional<zv::storage::PopulationId> filtering;
            if (filteringPopId > 0)
                filtering = zv::storage::PopulationId(filteringPopId);
            // The factor is used only when it is finite and above zero; NaN, infinity, 0 and
            // negative numbers fall back to 1.0. So 0.5 stays 0.5, while -2 becomes 1.0. The
            // finite test is needed for infinity, which would pass the comparison with zero.
            const zv::kelvo_analytics::PlateViewDisplay display{
                shownTitle.toStdString(), std::isfinite(valueFactor) && valueFactor > 0 ? valueFactor : 1.0};
            m_d->engine.computePlateView(zv::storage::ResultId(resultId), metricName.toStdString(), filtering, wells,
                                         zv::storage::PopulationId(sourcePopId), display);
        },
        [&] {
            // The false flag marks the failure, and the plate view JSON is still built by
            // plateViewToJson, with zero numbers and an empty title, so the page parses one form.
            emit plateViewComputed(false, QStringLiteral("Plateview computed."), plateViewToJson(0, 0, QString()));
        });
}

QList<int> KelvoAnalyticsBridge::metricsToHide() const
{
    return guardSlot(ZV_HERE, "metricsToHide", [&] { return ascending(m_d->engine.hiddenMetrics()); });
}

// The list is read again after the change instead of being edited here, so the page shows what the
// engine now holds. The change has its own guard, so if it throws, the unchanged list still comes
// back.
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
    // The new group's number comes from the engine, and -1 tells the page that none was created.
    // Reading the record is inside the guard, so the ValidationError that recordFromJson throws
    // for JSON of another shape also ends in -1.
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
            // The group to change is chosen by userGroupId alone; from the page's record only the
            // name and locations are used, and both replace the stored ones together.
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
    // Declared outside the guard, so if a later population fails to load, the ones already
    // appended are still returned.
    QJsonArray answer;
    logger::guard(LOGGER_NAME, ZV_HERE, "Couldn't retrieve populations", [&] {
        const zv::storage::ResultId result(resultId);
        // One read transaction covers the whole loop, so the populations and their colormaps come
        // from the same transaction. It has to stay open until the last colormap is read.
        const auto reading = m_d->recordStore.getCurrentSegmentation().readTransaction();
        for (const auto& population : reading->getPopulations(result, true)) {
            QJsonArray legends;
            for (const auto& [color, label] : reading->getColormap(population.id, result).colorLegendPairs()) {
                // The stored color has no leading '#', which the page's CSS-style notation needs:
                // "ff0000" is sent as "#ff0000".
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
    // The array is built inside the guarded function, so an exception midway discards it; unlike
    // listPopulations, no partial list is returned.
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

// The whole list is converted before the engine is called once, so an exception in any element
// means nothing is saved and the page gets false. An empty array is passed on too, as an empty
// list.
bool KelvoAnalyticsBridge::setBioPopulations(int resultId, QJsonArray pops)
{
    return logger::guard(
        LOGGER_NAME, ZV_HERE, "Can't set bio populations",
        [&]() -> bool {
            std::vector<zv::kelvo_analytics::BioPopulation> populations;
            for (const QJsonValue& element : pops) {
                // Qt's conversions don't throw on a wrong type: an element that isn't an object
                // reads as an empty one, giving a population with an empty name and no channels.
                const QJsonObject object = element.toObject();
                zv::kelvo_analytics::BioPopulation population;
                // Every population gets -1, so an id the page sends along, such as one from
                // listBioPopulations, is not taken over.
                population.id = -1;
                population.name = object.value(QStringLiteral("name")).toString().toStdString();
                for (const QJsonValue& response : object.value(QStringLiteral("fluoResponses")).toArray()) {
                    const QJsonObject pair = response.toObject();
                    // Channel and response travel as display text and are parsed back here, the
                    // reverse of listBioPopulations. A change to the text on one side has to be
                    // matched on the other.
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
