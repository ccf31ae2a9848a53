#include "metrics/PlotStatistics.h"

#include "kelvo_analytics/LogAndThrow.h"

#include <zvtools/Exception.h>

#include <cmath>
#include <limits>

namespace zv::kelvo_analytics {

namespace {

std::size_t slot(std::int64_t index)
{
    // A negative index wraps to a huge one, which the checked accesses refuse.
    return static_cast<std::size_t>(index);
}

} // namespace

PlotStatistics::PlotStatistics(const std::vector<std::uint64_t>& remaining, double initial)
    : m_mean(remaining.size()), m_variance(remaining.size()), m_weight(remaining.size(), 0), m_remaining(remaining)
{
    for (std::size_t i = 0; i < remaining.size(); ++i) {
        const double start = remaining[i] != 0 ? initial : std::numeric_limits<double>::quiet_NaN();
        m_mean[i] = start;
        m_variance[i] = start;
    }
}

void PlotStatistics::update(bool isSum, std::int64_t index, double value, std::uint64_t weight, double variance)
{
    const std::size_t i = slot(index);
    double& mean = m_mean.at(i);
    double& spread = m_variance.at(i);
    if (!std::isnan(value) && std::isnan(mean)) {
        mean = 0.0;
        spread = 0.0;
    }
    std::uint64_t& countdown = m_remaining.at(i);
    if (countdown == 0)
        logAndThrow<zv::RuntimeError>(ZV_HERE, "countdown <0 is not allowed");
    --countdown;
    if (std::isnan(value))
        return;
    if (isSum) {
        weight = 1;
        variance = 0.0;
    }
    const double w = static_cast<double>(weight);
    const double previousWeight = static_cast<double>(m_weight.at(i));
    m_weight[i] += weight;
    const double total = static_cast<double>(m_weight[i]);
    if (total == 0.0)
        return;
    const double previousMean = mean;
    const double merged = (w / total) * value + (previousWeight / total) * previousMean;
    mean = merged;
    spread =
        (w * (value - merged) * (value - merged) + previousWeight * (previousMean - merged) * (previousMean - merged)
         + previousWeight * spread + w * variance)
        / total;
}

void PlotStatistics::set(std::int64_t index, double value, double variance, std::uint64_t weight)
{
    const std::size_t i = slot(index);
    m_mean.at(i) = value;
    m_variance.at(i) = variance;
    m_weight.at(i) = weight;
}

} // namespace zv::kelvo_analytics
