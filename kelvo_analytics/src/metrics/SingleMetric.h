#pragma once

// One metric plotted over the cycles of a result: one plot per well or user group, one series
// per population, one value and spread per cycle; its JSON for the result page and its values
// per well for the plate view.
//
// Threads: one request's object, used by one thread.

#include "metrics/PlotStatistics.h"

#include <record_store/Definitions.h>
#include <record_store/MetricValues.h>
#include <record_store/PopulationEntry.h>

#include <definitions/CycleId.h>
#include <zvmath/Statistics.h>

#include <QJsonArray>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zv::kelvo_analytics {

/// A well's (x, y) address.
using WellKey = std::pair<std::int32_t, std::int32_t>;
/// Values per well, each well's series one after the other.
using ValuesPerWell = std::map<WellKey, std::vector<double>>;

class SingleMetric
{
public:
    class Series
    {
    public:
        /// availability: per cycle id, the number of images with data (0 or 1).
        Series(const SingleMetric& owner, const storage::PopulationEntry& population,
               const std::map<CycleId, std::uint64_t>& availability);

        /// zv::LogicError "Cannot find the cycle <n> in the avaible cycles." for a cycle not on the axis.
        void setTimestamp(const storage::MetricInfo& cycleInfo);
        /// The mean (mean plot) or sum (sum plot) of stats, with its variance and count 1.
        void setStatistics(const storage::MetricInfo& cycleInfo, const stats::Stats& statistics);
        /// zv::LogicError "The given cycleId (<c>) cannot be less than the first cycleId (<f>)." for
        /// a cycle before the first; a cycle after the last is not checked here.
        std::int64_t indexOfCycle(CycleId cycle) const;
        std::vector<double> values() const { return m_statistics.values(); }
        QJsonObject toJson() const;

    private:
        const SingleMetric& m_owner;
        storage::PopulationEntry m_population;
        std::vector<std::pair<CycleId, double>> m_xAxis;
        PlotStatistics m_statistics;
    };

    class Plot
    {
    public:
        Plot(const SingleMetric& owner, std::string name) : m_owner(owner), m_name(std::move(name)) {}

        Series& addSeries(const storage::PopulationEntry& population,
                          const std::map<CycleId, std::uint64_t>& availability);
        const std::string& name() const { return m_name; }
        const std::vector<std::pair<storage::PopulationId, std::unique_ptr<Series>>>& series() const
        {
            return m_series;
        }

    private:
        const SingleMetric& m_owner;
        std::string m_name;
        std::vector<std::pair<storage::PopulationId, std::unique_ptr<Series>>> m_series;
    };

    /// zv::LogicError "Wrong cycle range: the first cycle (<f>cannot be greater than the last one
    /// (<l>)" when last < first.
    explicit SingleMetric(const storage::CycleRange& range);

    /// The mean name when there is one (kind 0), else the sum name (kind 1), with " [unit]" for a
    /// unit; autoscale for metric 9.
    void setMetric(const storage::MetricEntry& metricEntry);
    Plot& addPlot(const std::string& name);

    QJsonArray toJson() const;
    /// Each plot's name read as a well name; zv::LogicError for one that is not.
    ValuesPerWell valuesPerWell() const;

    const storage::CycleRange& range() const { return m_range; }
    std::int32_t kind() const { return m_kind; }
    const std::string& displayName() const { return m_displayName; }
    const storage::MetricType& metricType() const { return m_metricType; }

private:
    storage::CycleRange m_range;
    std::int32_t m_kind = 0;
    std::string m_displayName;
    std::string m_group;
    bool m_autoscale = false;
    storage::MetricType m_metricType;
    std::vector<std::unique_ptr<Plot>> m_plots;
};

} // namespace zv::kelvo_analytics
