#include "metrics/GroupMetrics.h"

#include "kelvo_analytics/LogAndThrow.h"
#include "metrics/MetricLabel.h"

#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <zvtools/Exception.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zv::kelvo_analytics {

namespace {

constexpr std::int64_t AUTOSCALED_METRIC = 9;

QJsonArray asArray(const std::vector<double>& values)
{
    QJsonArray array;
    for (const double value : values)
        array.append(value);
    return array;
}

QJsonArray spreadOf(const std::vector<double>& variances)
{
    QJsonArray array;
    for (const double variance : variances)
        array.append(std::sqrt(variance));
    return array;
}

QJsonObject seriesJson(storage::PopulationId population, const PlotStatistics& statistics, const QJsonArray& xAxis)
{
    QJsonObject object;
    object["population"] = static_cast<qint64>(population.value());
    object["values"] = asArray(statistics.values());
    object["spread"] = spreadOf(statistics.variances());
    object["xAxis"] = xAxis;
    return object;
}

} // namespace

// ---- PopulationPlots ----

PopulationPlots::PopulationPlots(const GroupMetrics& owner, const storage::PopulationEntry& population,
                                 const std::set<ImageKey>& imageKeys, const std::set<ImageKey>& maskedImages)
    : m_owner(owner), m_id(population.id), m_name(population.name), m_computeCount(population.computeCount),
      m_remaining(owner.cycleCount(), 0), m_timestamps(owner.cycleCount(), 0.0), m_infoCount(owner.cycleCount(), 0)
{
    for (const ImageKey& image : maskedImages) {
        const std::int64_t index = owner.cycleIndex(image.first);
        // A mask outside the result's cycles has no slot; the images of such a cycle are refused
        // when they are added.
        if (index >= 0 && static_cast<std::uint64_t>(index) < m_remaining.size()) {
            ++m_remaining[static_cast<std::size_t>(index)];
            m_maskedImages.insert(image);
        }
    }
    for (const ImageKey& key : imageKeys)
        m_objectCounts.emplace(key, 0);
    for (const storage::MetricId metricId : owner.metricsOf(m_id)) {
        const std::vector<PlotInfo>& plots = owner.plotsOf(metricId);
        for (std::size_t i = 0; i < plots.size(); ++i) {
            const double initial =
                plots[i].metricType() == storage::MetricType::Count ? 0.0 : std::numeric_limits<double>::quiet_NaN();
            m_statistics.try_emplace(PlotKey(metricId.value(), i), m_remaining, initial);
        }
    }
}

void PopulationPlots::addInfo(const storage::MetricInfo& row)
{
    const auto i = static_cast<std::size_t>(m_owner.cycleIndex(row.cycle));
    std::int32_t& count = m_infoCount.at(i);
    ++count;
    double& timestamp = m_timestamps.at(i);
    timestamp += (row.elapsed - timestamp) / count;
}

void PopulationPlots::addValue(const storage::MetricInfo& row, storage::MetricId metricId,
                               const stats::Stats& statistics)
{
    const std::int64_t index = m_owner.cycleIndex(row.cycle);
    if (m_infoCount.at(static_cast<std::size_t>(index)) == 0)
        logAndThrow<zv::LogicError>(ZV_HERE, "No images registered for cycle " + std::to_string(row.cycle.value())
                                                 + ", location " + row.location.str() + ", population " + m_name
                                                 + " : did you call addInfo?");
    const std::vector<PlotInfo>& plots = m_owner.plotsOf(metricId);
    for (std::size_t i = 0; i < plots.size(); ++i) {
        const bool isSum = plots[i].kind == 1;
        m_statistics.at(PlotKey(metricId.value(), i))
            .update(isSum, index, isSum ? statistics.sum : statistics.mean, statistics.count,
                    statistics.stdDev * statistics.stdDev);
    }
    if (m_computeCount) {
        const ImageKey key(static_cast<std::int64_t>(row.cycle.unsignedValue()), row.location.quickID());
        const auto found = m_objectCounts.find(key);
        if (found == m_objectCounts.end())
            logAndThrow<zv::RuntimeError>(ZV_HERE, "Missing key: <cycle " + std::to_string(row.cycle.value())
                                                       + ", locationID " + std::to_string(key.second)
                                                       + "> in object count map");
        found->second = std::max(found->second, statistics.count);
    }
}

void PopulationPlots::addMissingZeroValues()
{
    for (auto& [key, statistics] : m_statistics) {
        const PlotInfo& plot = m_owner.plot(key);
        if (plot.metricType() != storage::MetricType::Count)
            continue;
        for (std::size_t i = 0; i < statistics.remaining().size(); ++i) {
            while (statistics.remaining()[i] != 0) {
                analyticsLog()->info("{}:{} Adding 0 value for plot {} cycle {}", ZV_HERE, plot.label, i);
                statistics.update(plot.kind == 1, static_cast<std::int64_t>(i), 0.0, 0, 0.0);
            }
        }
    }
}

QJsonObject PopulationPlots::countPlotToJson(const QJsonArray& xAxis) const
{
    // The images with a mask of the population, the ones its plots expect: an image of the
    // group without one has no objects to count and would overrun the countdown.
    PlotStatistics counts(m_remaining, 0.0);
    for (const auto& [key, count] : m_objectCounts) {
        if (m_maskedImages.count(key) != 0)
            counts.update(true, m_owner.cycleIndex(key.first), static_cast<double>(count), count, 0.0);
    }
    return seriesJson(m_id, counts, xAxis);
}

QJsonObject PopulationPlots::plotToJson(const PlotKey& plot, const QJsonArray& xAxis) const
{
    return seriesJson(m_id, m_statistics.at(plot), xAxis);
}

// ---- GroupPlots ----

PopulationPlots& GroupPlots::addPopulation(const storage::PopulationEntry& population,
                                           const std::set<ImageKey>& imageKeys, const std::set<ImageKey>& maskedImages)
{
    auto found = m_populations.find(population.id);
    if (found == m_populations.end())
        found =
            m_populations
                .emplace(population.id, std::make_unique<PopulationPlots>(m_owner, population, imageKeys, maskedImages))
                .first;
    return *found->second;
}

QJsonObject GroupPlots::toJson() const
{
    QJsonArray xAxis;
    const std::vector<CycleId> cycles = m_owner.range().list();
    for (std::size_t c = 0; c < cycles.size(); ++c) {
        double timestamp = 0.0;
        int seen = 0;
        for (const auto& [id, population] : m_populations) {
            const double own = population->timestamps().at(c);
            if (own == 0.0)
                continue;
            ++seen;
            timestamp += (own - timestamp) / seen;
        }
        QJsonObject point;
        point["cycle"] = static_cast<qint64>(cycles[c].unsignedValue());
        point["timestamp"] = timestamp;
        xAxis.append(point);
    }

    QJsonArray plots;
    QJsonArray counts;
    for (const auto& [id, population] : m_populations) {
        if (population->computeCount())
            counts.append(population->countPlotToJson(xAxis));
    }
    QJsonObject countPlot;
    countPlot["name"] = "Count";
    countPlot["group"] = QString::fromStdString(Metric::countGroupName());
    countPlot["autoscale"] = false;
    countPlot["values"] = counts;
    plots.append(countPlot);

    for (const auto& [key, populations] : m_owner.populationsByPlot()) {
        const PlotInfo& info = m_owner.plot(key);
        QJsonArray values;
        for (const storage::PopulationId id : populations) {
            const auto found = m_populations.find(id);
            if (found != m_populations.end() && found->second->hasPlot(key))
                values.append(found->second->plotToJson(key, xAxis));
        }
        QJsonObject plot;
        plot["name"] = QString::fromStdString(info.label);
        plot["group"] = QString::fromStdString(info.group);
        plot["autoscale"] = info.autoscale;
        plot["values"] = values;
        plots.append(plot);
    }

    QJsonObject group;
    group["name"] = QString::fromStdString(m_name);
    group["plots"] = plots;
    return group;
}

// ---- GroupMetrics ----

GroupMetrics::GroupMetrics(const storage::CycleRange& range) : m_range(range), m_cycleCount(range.nbCycles()) {}

void GroupMetrics::registerMetric(const storage::MetricEntry& metric, const storage::PopulationEntry& population)
{
    if (!m_groups.empty())
        logAndThrow<zv::LogicError>(ZV_HERE, "Cannot register new metrics when groups have already been created");
    const std::int64_t id = metric.id.value();
    if (m_plotsByMetric.count(id) == 0) {
        std::vector<PlotInfo> plots;
        const bool autoscale = id == AUTOSCALED_METRIC;
        if (!metric.meanName.empty())
            plots.push_back({0, metricLabel(metric.meanName, metric.unit), metric.group, autoscale, metric.type});
        if (!metric.sumName.empty())
            plots.push_back({1, metricLabel(metric.sumName, metric.unit), metric.group, autoscale, metric.type});
        m_plotsByMetric.emplace(id, std::move(plots));
    }
    // A metric listed twice for one population (by the result and by its parent) is plotted
    // once: each image may be counted only once per plot.
    std::vector<storage::MetricId>& metrics = m_metricsByPopulation[population.id];
    if (std::find(metrics.begin(), metrics.end(), metric.id) != metrics.end())
        return;
    metrics.push_back(metric.id);
    for (std::size_t i = 0; i < m_plotsByMetric.at(id).size(); ++i)
        m_populationsByPlot[PlotKey(id, i)].push_back(population.id);
}

GroupPlots& GroupMetrics::addGroup(const std::string& name)
{
    m_groups.push_back(std::make_unique<GroupPlots>(*this, name));
    return *m_groups.back();
}

QJsonArray GroupMetrics::toJson() const
{
    QJsonArray groups;
    for (const auto& group : m_groups)
        groups.append(group->toJson());
    return groups;
}

std::int64_t GroupMetrics::cycleIndex(std::int64_t cycle) const
{
    // No slot for any cycle of a range without a positive stride (it has no cycles).
    if (m_range.stride <= 0)
        return -1;
    return (cycle - m_range.first) / m_range.stride;
}

const std::vector<storage::MetricId>& GroupMetrics::metricsOf(storage::PopulationId population) const
{
    static const std::vector<storage::MetricId> none;
    const auto found = m_metricsByPopulation.find(population);
    return found == m_metricsByPopulation.end() ? none : found->second;
}

} // namespace zv::kelvo_analytics
