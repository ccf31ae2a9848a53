#include "metrics/SingleMetric.h"

#include "kelvo_analytics/LogAndThrow.h"
#include "metrics/MetricLabel.h"

#include <definitions/stage/WellAddress.h>
#include <zvtools/Exception.h>

#include <QJsonObject>
#include <QString>

#include <cmath>
#include <limits>

namespace zv::kelvo_analytics {

namespace {

constexpr std::int64_t AUTOSCALED_METRIC = 9;

std::vector<std::uint64_t> availabilityPerSlot(const SingleMetric& owner,
                                               const std::map<CycleId, std::uint64_t>& availability)
{
    const std::vector<CycleId> cycles = owner.range().list();
    std::vector<std::uint64_t> counts(cycles.size(), 0);
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        const auto found = availability.find(cycles[i]);
        if (found != availability.end())
            counts[i] = found->second;
    }
    return counts;
}

} // namespace

// ---- Series ----

SingleMetric::Series::Series(const SingleMetric& owner, const storage::PopulationEntry& population,
                             const std::map<CycleId, std::uint64_t>& availability)
    : m_owner(owner), m_population(population),
      m_statistics(availabilityPerSlot(owner, availability),
                   owner.metricType()() == storage::MetricType::Count ? 0.0 : std::numeric_limits<double>::quiet_NaN())
{
    for (const CycleId cycle : owner.range().list())
        m_xAxis.emplace_back(cycle, std::numeric_limits<double>::quiet_NaN());
}

void SingleMetric::Series::setTimestamp(const storage::MetricInfo& cycleInfo)
{
    for (auto& [cycle, timestamp] : m_xAxis) {
        if (cycle == cycleInfo.cycle) {
            timestamp = cycleInfo.elapsed;
            return;
        }
    }
    logAndThrow<zv::LogicError>(ZV_HERE, "Cannot find the cycle " + std::to_string(cycleInfo.cycle.unsignedValue())
                                             + " in the avaible cycles.");
}

void SingleMetric::Series::setStatistics(const storage::MetricInfo& cycleInfo, const stats::Stats& statistics)
{
    const double value = m_owner.kind() == 0 ? statistics.mean : statistics.sum;
    m_statistics.set(indexOfCycle(cycleInfo.cycle), value, statistics.stdDev * statistics.stdDev, 1);
}

std::int64_t SingleMetric::Series::indexOfCycle(CycleId cycle) const
{
    const auto number = static_cast<std::int64_t>(cycle.unsignedValue());
    const storage::CycleRange& range = m_owner.range();
    if (number < range.first)
        logAndThrow<zv::LogicError>(ZV_HERE, "The given cycleId (" + std::to_string(number)
                                                 + ") cannot be less than the first cycleId ("
                                                 + std::to_string(range.first) + ").");
    // A range without a positive stride has no cycles, hence no slot.
    if (range.stride <= 0)
        return -1;
    return (number - range.first) / range.stride;
}

QJsonObject SingleMetric::Series::toJson() const
{
    QJsonArray values;
    for (const double value : m_statistics.values())
        values.append(value);
    QJsonArray spread;
    for (const double variance : m_statistics.variances())
        spread.append(std::sqrt(variance));
    QJsonArray xAxis;
    for (const auto& [cycle, timestamp] : m_xAxis) {
        QJsonObject point;
        point["cycle"] = static_cast<qint64>(cycle.unsignedValue());
        point["timestamp"] = timestamp;
        xAxis.append(point);
    }
    QJsonObject object;
    object["bioPopName"] = QString::fromStdString(m_population.name);
    object["values"] = values;
    object["spread"] = spread;
    object["xAxis"] = xAxis;
    return object;
}

// ---- Plot ----

SingleMetric::Series& SingleMetric::Plot::addSeries(const storage::PopulationEntry& population,
                                                    const std::map<CycleId, std::uint64_t>& availability)
{
    m_series.emplace_back(population.id, std::make_unique<Series>(m_owner, population, availability));
    return *m_series.back().second;
}

// ---- SingleMetric ----

SingleMetric::SingleMetric(const storage::CycleRange& range) : m_range(range)
{
    if (range.last < range.first)
        logAndThrow<zv::LogicError>(ZV_HERE, "Wrong cycle range: the first cycle (" + std::to_string(range.first)
                                                 + "cannot be greater than the last one (" + std::to_string(range.last)
                                                 + ")");
}

void SingleMetric::setMetric(const storage::MetricEntry& metricEntry)
{
    if (!metricEntry.meanName.empty()) {
        m_kind = 0;
        m_displayName = metricLabel(metricEntry.meanName, metricEntry.unit);
    } else {
        m_kind = 1;
        m_displayName = metricLabel(metricEntry.sumName, metricEntry.unit);
    }
    m_group = metricEntry.group;
    m_metricType = metricEntry.type;
    m_autoscale = metricEntry.id.value() == AUTOSCALED_METRIC;
}

SingleMetric::Plot& SingleMetric::addPlot(const std::string& name)
{
    m_plots.push_back(std::make_unique<Plot>(*this, name));
    return *m_plots.back();
}

QJsonArray SingleMetric::toJson() const
{
    QJsonArray plots;
    for (const auto& plot : m_plots) {
        QJsonArray series;
        for (const auto& [id, one] : plot->series())
            series.append(one->toJson());
        QJsonObject object;
        object["wellOrGroupName"] = QString::fromStdString(plot->name());
        object["values"] = series;
        plots.append(object);
    }
    QJsonObject top;
    top["metricName"] = QString::fromStdString(m_displayName);
    top["metricGroup"] = QString::fromStdString(m_group);
    top["autoscale"] = m_autoscale;
    top["plots"] = plots;
    return QJsonArray{top};
}

ValuesPerWell SingleMetric::valuesPerWell() const
{
    ValuesPerWell wells;
    for (const auto& plot : m_plots) {
        const WellAddress address = wellAddressFromString(plot->name());
        std::vector<double>& values = wells[WellKey(address.x().value(), address.y().value())];
        for (const auto& [id, series] : plot->series()) {
            const std::vector<double> own = series->values();
            values.insert(values.end(), own.begin(), own.end());
        }
    }
    return wells;
}

} // namespace zv::kelvo_analytics
