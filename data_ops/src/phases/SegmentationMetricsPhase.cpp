/*
 * Turns the stored metrics of one segmentation result into CSV tables. The phase walks the
 * populations, then their export settings, then the measured images. The store is asked metric by
 * metric while the object table is written object by object, so the values of an image are first
 * gathered into one row per object. One TableWriter per settings row owns the metric list, and the
 * order of that list ties the parts together: header columns, object values and statistics are all
 * addressed by the same index. All reads go through a single read transaction.
 */
#include "phases/SegmentationMetricsPhase.h"

#include "data_ops/LogAndThrow.h"
#include "data_ops/QuickCSVWriter.h"
#include "utils/ExtractionPaths.h"

#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>

#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <foundation/FileUtils.h>
#include <zvmath/Statistics.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zv::data_ops {

namespace {

using storage::MetricEntry;
using storage::MetricsExportSettingsEntry;

// Builds a column heading: "Area" with the unit "um2" becomes "Area [um2]", while a metric without
// a unit keeps its bare name instead of getting empty brackets.
std::string label(const std::string& name, const std::string& unitAscii)
{
    return unitAscii.empty() ? name : name + " [" + unitAscii + "]";
}

/// The open tables of one settings row.
class TableWriter
{
public:
    // Opens the files and writes only the header, whose line stays open until writeImage ends it.
    // The columns chosen here must match what writeImage writes, in order and in condition, so a
    // change to one needs the same change in the other. A table that is not wanted stays an empty
    // optional, which is what the later methods test.
    TableWriter(const boost::filesystem::path& folder, const MetricsExportSettingsEntry& settings,
                std::vector<MetricEntry> metrics, const std::string& resultName)
        : m_settings(settings), m_metrics(std::move(metrics))
    {
        const std::string& exportName = m_settings.metricExportName;
        if (m_settings.exportSingleMetrics) {
            m_objects.emplace(folder / safePathComponent(exportName + " metrics - " + resultName + ".csv"));
            m_objects->writeText("Well").writeText("Cycle").writeText("Time").writeText("Object Index");
            // The loop runs over the member because the metrics parameter was moved from in the
            // initialiser list.
            for (const MetricEntry& metric : m_metrics)
                m_objects->writeText(label(metric.name, metric.unitAscii));
            // Without a single mean name the statistics table would hold nothing but the well,
            // cycle and time columns, so it is not opened at all.
            const bool anyMean = std::any_of(m_metrics.begin(), m_metrics.end(),
                                             [](const MetricEntry& metric) { return !metric.meanName.empty(); });
            if (anyMean) {
                m_stats.emplace(folder / safePathComponent(exportName + " metrics stats - " + resultName + ".csv"));
                m_stats->writeText("Well").writeText("Cycle").writeText("Time");
                for (const MetricEntry& metric : m_metrics) {
                    if (metric.meanName.empty())
                        continue;
                    const std::string l = label(metric.name, metric.unitAscii);
                    m_stats->writeText("Mean " + l);
                    // Together with the mean this makes seven columns per metric: two metrics with
                    // a mean name give 3 + 2 x 7 = 17 columns. The order is the one in which
                    // writeImage writes the fields of Stats.
                    for (const char* column : {"Standard deviation", "Variation coefficient", "2.5th quantile",
                                               "25th quantile", "75th quantile", "97.5th quantile"})
                        m_stats->writeText(std::string(column) + " of " + l);
                }
            }
        }
        if (m_settings.exportFovMetrics) {
            m_fov.emplace(folder / safePathComponent("FOV " + exportName + " metrics - " + resultName + ".csv"));
            m_fov->writeText("Well").writeText("Cycle").writeText("Time");
            if (m_settings.computeCount)
                m_fov->writeText("Count");
            for (const MetricEntry& metric : m_metrics) {
                // A metric without a sum name gets no field-of-view column; writeImage skips its
                // value by the same test.
                if (!metric.sumName.empty())
                    m_fov->writeText(label(metric.sumName, metric.unitAscii));
            }
        }
    }

    // The caller must fill object rows and statistics in the order of this list, since writeImage
    // looks up both by position in it.
    const std::vector<MetricEntry>& metrics() const { return m_metrics; }

    /// The rows of one measured image: objects maps each object index to one value per metric.
    void writeImage(const storage::MetricInfo& image, const std::map<std::int64_t, std::vector<double>>& objects,
                    const std::vector<stats::Stats>& statistics, std::uint64_t count)
    {
        const std::string well = image.location.well().wellName();
        // Ends the previous line before starting a row, not after it, because the header line was
        // left open by the constructor.
        const auto rowStart = [&](QuickCSVWriter& csv) {
            csv.endLine();
            // Cycles count from 0 in the store and from 1 in the tables, so cycle 0 is written as
            // 1.
            csv.writeText(well).writeNumber(image.cycle.value() + 1).writeText(formatDuration(image.elapsed));
        };
        if (m_objects) {
            for (const auto& [index, values] : objects) {
                // An object without a number in any metric gets no row. One real value is enough
                // to keep the row, and the NaNs beside it are then written too.
                if (std::all_of(values.begin(), values.end(), [](double v) { return std::isnan(v); }))
                    continue;
                rowStart(*m_objects);
                m_objects->writeNumber(index);
                for (const double value : values)
                    m_objects->writeNumber(value);
            }
        }
        // Unlike the object table, this one gets exactly one row per image, even when the image
        // has no objects.
        if (m_stats) {
            rowStart(*m_stats);
            for (std::size_t i = 0; i < m_metrics.size(); ++i) {
                if (m_metrics[i].meanName.empty())
                    continue;
                // The statistics also hold an entry for each metric without a mean name, so the
                // index stays right although such metrics are skipped here.
                const stats::Stats& s = statistics[i];
                m_stats->writeNumber(s.mean)
                    .writeNumber(s.stdDev)
                    .writeNumber(s.varCoeff)
                    .writeNumber(s.quantile2_5)
                    .writeNumber(s.quantile25)
                    .writeNumber(s.quantile75)
                    .writeNumber(s.quantile97_5);
            }
        }
        if (m_fov) {
            rowStart(*m_fov);
            if (m_settings.computeCount)
                m_fov->writeNumber(count);
            for (std::size_t i = 0; i < m_metrics.size(); ++i) {
                if (!m_metrics[i].sumName.empty())
                    m_fov->writeNumber(statistics[i].sum);
            }
        }
    }

    void close()
    {
        // The list holds pointers, so that the members themselves are closed and not copies;
        // tables that were never opened are passed over.
        for (std::optional<QuickCSVWriter>* csv : {&m_objects, &m_stats, &m_fov}) {
            if (*csv)
                (*csv)->close();
        }
    }

private:
    MetricsExportSettingsEntry m_settings;
    std::vector<MetricEntry> m_metrics;
    std::optional<QuickCSVWriter> m_objects;
    std::optional<QuickCSVWriter> m_stats;
    std::optional<QuickCSVWriter> m_fov;
};

} // namespace

SegmentationMetricsPhase::SegmentationMetricsPhase(const boost::filesystem::path& metricsFolder,
                                                   const storage::SegmentationStorage& storage,
                                                   storage::ResultId resultId, const std::string& resultName)
    : m_metricsFolder(metricsFolder), m_storage(storage), m_resultId(resultId), m_resultName(resultName)
{
}

std::string SegmentationMetricsPhase::name()
{
    return "Metrics Phase - Extracting raw and statistics metric files from .seg to metrics folder";
}

// Prepares the folders and fills one set of tables per settings row. Fluorescence results get one
// folder per population, shared by all its settings rows; other results get one folder per export
// name directly under the metrics folder.
void SegmentationMetricsPhase::procedureImpl()
{
    const std::shared_ptr<storage::SegmentationReadTransaction> transaction = m_storage.readTransaction();
    // Checked before any folder is created or cleaned, so a run cancelled this early leaves
    // earlier output alone.
    if (isCancelled()) {
        future().reportCanceled();
        return;
    }
    boost::system::error_code statusError;
    // The status call reports through the error code instead of throwing; a folder whose status
    // cannot be read is handled like a missing one.
    if (!boost::filesystem::exists(boost::filesystem::status(m_metricsFolder, statusError)) || statusError)
        createDir(m_metricsFolder);
    const bool fluo = transaction->getResult(m_resultId).protocol.protocolType == ProtocolType::Fluo;

    for (const storage::PopulationEntry& population : transaction->getPopulations(m_resultId, false)) {
        boost::filesystem::path populationFolder = m_metricsFolder;
        if (fluo) {
            populationFolder /= safePathComponent(population.name);
            // The check has to come before the cleaning: a population name that leads out of the
            // metrics folder must throw before the contents of the wrong folder are touched.
            requireInside(populationFolder, m_metricsFolder);
            cleanOrCreateDir(populationFolder);
        }
        for (const MetricsExportSettingsEntry& settings :
             transaction->getMetricsExportSettings(m_resultId, population.id)) {
            // A filtered settings row names another result and population as its source. The
            // metric list and the images are then taken from that source, while the values are
            // still asked for this result's own population.
            const storage::ResultId sourceResult =
                settings.filtering ? storage::ResultId(settings.filtering->first) : m_resultId;
            const storage::PopulationId sourcePopulation =
                settings.filtering ? storage::PopulationId(settings.filtering->second) : population.id;
            boost::filesystem::path folder = populationFolder;
            if (!fluo) {
                folder /= safePathComponent(settings.metricExportName);
                requireInside(folder, m_metricsFolder);
                cleanOrCreateDir(folder);
            }
            TableWriter tables(folder, settings, transaction->getResultMetrics(sourceResult, sourcePopulation),
                               m_resultName);
            const std::vector<MetricEntry>& metrics = tables.metrics();
            for (const storage::MetricInfo& image :
                 transaction->getMetricsInfoForPopulation(sourceResult, sourcePopulation)) {
                if (isCancelled()) {
                    future().reportCanceled();
                    break;
                }
                // Keyed by object index, so the object table comes out in ascending index order
                // whatever order the values arrive in.
                std::map<std::int64_t, std::vector<double>> objects;
                std::vector<stats::Stats> statistics;
                statistics.reserve(metrics.size());
                std::uint64_t count = 0;
                for (std::size_t i = 0; i < metrics.size(); ++i) {
                    std::vector<std::pair<storage::CellIndex, double>> values;
                    std::optional<stats::Stats> stored;
                    if (settings.filtering) {
                        values = transaction->getBioPopulationMetricValues(m_resultId, population.id, sourcePopulation,
                                                                           image.mipId, metrics[i].id);
                    } else {
                        values = transaction->getMetricValues(m_resultId, image.mipId, population.id, metrics[i].id);
                        // Stored statistics are fetched only for unfiltered rows. For a filtered
                        // row the optional stays empty and the statistics are computed further
                        // down from the filtered values.
                        stored =
                            transaction->getMetricPerWellValue(m_resultId, image.mipId, population.id, metrics[i].id);
                    }
                    for (const auto& [index, value] : values) {
                        // The first value seen for an object creates its row with one NaN per
                        // metric, and later metrics fill in their own slot. With three metrics, an
                        // object that only has the second ends as NaN, value, NaN.
                        auto& row =
                            objects.try_emplace(index.value(), metrics.size(), std::numeric_limits<double>::quiet_NaN())
                                .first->second;
                        row[i] = value;
                    }
                    // Exactly one entry is added per metric, even when there are no values,
                    // because writeImage indexes this vector by metric.
                    statistics.push_back(stored ? *stored : storage::statsFromIndexesValues(values));
                    // Metrics may cover different numbers of objects, so the largest count stands
                    // for the image: counts of 10, 12 and 9 give 12.
                    count = std::max(count, statistics.back().count);
                }
                tables.writeImage(image, objects, statistics, count);
            }
            // Also reached after the image loop was left by a cancel, so the files close with the
            // rows written so far.
            tables.close();
        }
    }
}

} // namespace zv::data_ops
