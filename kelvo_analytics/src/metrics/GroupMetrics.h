#pragma once

// The time plots of a result's groups of wells: per group, per population and per plot of every
// metric one mean and one spread per cycle, plus the object-count plot of each counting
// population. One GroupMetrics serves one request: metrics are registered first (while no group
// exists), then groups, their populations and their images are added, and toJson ends it.
//
// Plots are identified by (metric id, position in the metric's plot list): the plot lists are
// made once per metric and never change, and the plots appear in that order in the JSON.
//
// Threads: one request's object, used by one thread.

#include "metrics/PlotStatistics.h"

#include <record_store/Definitions.h>
#include <record_store/Ids.h>
#include <record_store/MetricValues.h>
#include <record_store/PopulationEntry.h>

#include <definitions/CycleId.h>
#include <zvmath/Statistics.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zv::kelvo_analytics {

/// One plot of a metric.
struct PlotInfo
{
    /// 0 mean plot, 1 sum plot.
    std::int32_t kind = 0;
    std::string label;
    std::string group;
    bool autoscale = false;
    storage::MetricType metricType;
};

/// (metric id, index in its plot list).
using PlotKey = std::pair<std::int64_t, std::size_t>;
/// (cycle, location quick id) of one image.
using ImageKey = std::pair<std::int64_t, int>;

class GroupMetrics;

/// One population inside one group.
class PopulationPlots
{
public:
    PopulationPlots(const GroupMetrics& owner, const storage::PopulationEntry& population,
                    const std::set<ImageKey>& imageKeys, const std::set<ImageKey>& maskedImages);

    /// Registers one image: its time stamp joins the running mean of its cycle.
    void addInfo(const storage::MetricInfo& row);
    /// Merges the statistics of a registered metric on a registered image.
    void addValue(const storage::MetricInfo& row, storage::MetricId metricId, const stats::Stats& statistics);
    /// Each image a Count-type plot still expects counts as a zero.
    void addMissingZeroValues();

    storage::PopulationId id() const { return m_id; }
    bool computeCount() const { return m_computeCount; }
    const std::vector<double>& timestamps() const { return m_timestamps; }
    QJsonObject countPlotToJson(const QJsonArray& xAxis) const;
    /// Null when the population has no statistics for the plot.
    QJsonObject plotToJson(const PlotKey& plot, const QJsonArray& xAxis) const;
    bool hasPlot(const PlotKey& plot) const { return m_statistics.count(plot) != 0; }

private:
    const GroupMetrics& m_owner;
    storage::PopulationId m_id;
    std::string m_name;
    bool m_computeCount = false;
    std::vector<std::uint64_t> m_remaining;
    std::vector<double> m_timestamps;
    std::vector<std::int32_t> m_infoCount;
    std::map<ImageKey, std::uint64_t> m_objectCounts;
    std::set<ImageKey> m_maskedImages;
    std::map<PlotKey, PlotStatistics> m_statistics;
};

/// One group of wells.
class GroupPlots
{
public:
    GroupPlots(const GroupMetrics& owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}

    /// imageKeys: every image of the group's wells; maskedImages: those that have a mask of the
    /// population, which every plot expects per cycle and the object-count plot averages. A
    /// population added before is returned as it stands.
    PopulationPlots& addPopulation(const storage::PopulationEntry& population, const std::set<ImageKey>& imageKeys,
                                   const std::set<ImageKey>& maskedImages);
    QJsonObject toJson() const;

private:
    const GroupMetrics& m_owner;
    std::string m_name;
    std::map<storage::PopulationId, std::unique_ptr<PopulationPlots>> m_populations;
};

class GroupMetrics
{
public:
    /// An invalid range gives no cycle (logged by the range).
    explicit GroupMetrics(const storage::CycleRange& range);

    /// zv::LogicError "Cannot register new metrics when groups have already been created" once a
    /// group exists. A metric registered again for the same population changes nothing.
    void registerMetric(const storage::MetricEntry& metric, const storage::PopulationEntry& population);
    GroupPlots& addGroup(const std::string& name);
    QJsonArray toJson() const;

    /// (cycle - first) / stride, truncated.
    std::int64_t cycleIndex(std::int64_t cycle) const;
    std::int64_t cycleIndex(CycleId cycle) const
    {
        return cycleIndex(static_cast<std::int64_t>(cycle.unsignedValue()));
    }
    std::uint64_t cycleCount() const { return m_cycleCount; }
    const storage::CycleRange& range() const { return m_range; }

    /// std::out_of_range for a metric that was not registered.
    const std::vector<PlotInfo>& plotsOf(storage::MetricId metricId) const
    {
        return m_plotsByMetric.at(metricId.value());
    }
    const PlotInfo& plot(const PlotKey& key) const { return m_plotsByMetric.at(key.first).at(key.second); }
    const std::vector<storage::MetricId>& metricsOf(storage::PopulationId population) const;
    const std::map<PlotKey, std::vector<storage::PopulationId>>& populationsByPlot() const
    {
        return m_populationsByPlot;
    }

private:
    storage::CycleRange m_range;
    std::uint64_t m_cycleCount = 0;
    std::vector<std::unique_ptr<GroupPlots>> m_groups;
    std::map<std::int64_t, std::vector<PlotInfo>> m_plotsByMetric;
    std::map<storage::PopulationId, std::vector<storage::MetricId>> m_metricsByPopulation;
    std::map<PlotKey, std::vector<storage::PopulationId>> m_populationsByPlot;
};

} // namespace zv::kelvo_analytics
