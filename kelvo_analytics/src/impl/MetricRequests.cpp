// The metric requests of the user interface (on pool threads, several at a time) and the
// fluorescence preview (engine thread). The computations belong to the metrics manager and the
// fluorescence segmentation; these bodies pick their inputs, turn every failure into an answer with
// success false and an empty payload, and answer once.

#include "UserGroupManager.h"
#include "impl/FluoSegmentation.h"
#include "impl/KelvoAnalytics_P.h"
#include "metrics/MetricsManager.h"

#include <kelvo_analytics/LogAndThrow.h>

#include <record_store/RecordStore.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <zvtools/Exception.h>

#include <QJsonArray>

#include <exception>
#include <limits>
#include <string>
#include <tuple>

namespace zv::kelvo_analytics {

namespace {

/// One group per location of the result, named after its well, in query order: a well with
/// several locations gives as many groups of the same name.
std::vector<storage::GroupLocationEntry> perLocationGroups(storage::RecordStore& store, storage::ResultId result)
{
    std::vector<storage::GroupLocationEntry> groups;
    // The read ends before the manager runs: it writes the statistics it computes at its end.
    const auto read = store.getCurrentSegmentation().readTransaction();
    for (const storage::LocationInfo& info : read->getResultLocations(result))
        groups.push_back({-1, info.location.well().wellName(), LocationList(info.location)});
    read->close();
    return groups;
}

} // namespace

void KelvoAnalytics_P::listMetrics(storage::ResultId result)
{
    bool success = false;
    QJsonArray metrics;
    try {
        metrics = m_metricsManager->listMetrics(result);
        success = true;
    } catch (const std::exception& e) {
        analyticsLog()->error("{}:{} Could not list metrics: {}", ZV_HERE, e.what());
        metrics = QJsonArray();
    }
    emit m_events.metricsListed(success, QString(), metrics);
}

void KelvoAnalytics_P::computeGroupMetrics(storage::ResultId result)
{
    analyticsLog()->info("{}:{} Group metrics computation started", ZV_HERE);
    bool success = false;
    QJsonArray metrics;
    try {
        std::vector<storage::GroupLocationEntry> userGroups;
        {
            std::lock_guard lock(m_engineMutex);
            userGroups = m_userGroups->groups();
        }
        metrics = m_metricsManager->computeGroupMetrics(result, std::move(userGroups));
        success = true;
    } catch (const std::exception&) {
        metrics = QJsonArray();
    }
    emit m_events.metricsComputed(success, QString(), metrics);
    analyticsLog()->info("{}:{} Group metrics computation finished", ZV_HERE);
}

void KelvoAnalytics_P::computePerWellMetrics(storage::ResultId result)
{
    analyticsLog()->info("{}:{} Metrics computation started", ZV_HERE);
    bool success = false;
    QJsonArray metrics;
    try {
        metrics = m_metricsManager->computeGroupMetrics(result, perLocationGroups(m_store, result));
        success = true;
    } catch (const std::exception&) {
        metrics = QJsonArray();
    }
    emit m_events.metricsPerWellComputed(success, QString(), metrics);
    analyticsLog()->info("{}:{} Group metrics per well computation finished", ZV_HERE);
}

void KelvoAnalytics_P::computePerWellFilteredMetrics(storage::ResultId result, const std::string& metricName,
                                                     storage::PopulationId population,
                                                     const std::vector<WellAddress>& wells,
                                                     const std::vector<storage::PopulationId>& bioPopulations)
{
    analyticsLog()->info("{}:{} Filtered metrics computation started", ZV_HERE);
    bool success = false;
    QJsonArray metrics;
    try {
        metrics =
            m_metricsManager->computePerWellFilteredMetrics(result, metricName, population, wells, bioPopulations);
        success = true;
    } catch (const std::exception&) {
        metrics = QJsonArray();
    }
    emit m_events.filteredMetricsPerWellComputed(success, QString(), metrics);
    analyticsLog()->info("{}:{} Filtered metrics per well computation finished", ZV_HERE);
}

void KelvoAnalytics_P::computeFluoPreview(const LocationList& wells, const storage::CycleRange& cycles,
                                          FluoChannel channel, std::size_t width)
{
    analyticsLog()->info("{}:{} Fluo preview started", ZV_HERE);
    bool success = false;
    QJsonArray images;
    int threshold = 0;
    try {
        if (!m_fluoSegmentation)
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Could not run the segmentation: no protocol selected");
        double answered = 0.0;
        std::tie(images, answered) = m_fluoSegmentation->getPreviewImages(wells, cycles, channel, width);
        // The server's number is truncated toward zero; one no int holds is refused rather than
        // converted.
        if (!(answered > static_cast<double>(std::numeric_limits<int>::min()) - 1.0
              && answered < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Fluo preview threshold out of range: " + std::to_string(answered));
        threshold = static_cast<int>(answered);
        success = true;
    } catch (const std::exception&) {
        images = QJsonArray();
        threshold = 0;
    }
    analyticsLog()->info("{}:{} Fluo preview finished", ZV_HERE);
    emit m_events.fluoPreviewImagesComputed(success, QString(), images, threshold);
}

} // namespace zv::kelvo_analytics
