#pragma once

#include "metrics/SingleMetric.h"

#include <string>

namespace zv::kelvo_analytics {

/// The plate-view values of one metric: per well, the values of its cycles (of each population
/// in turn).
struct PerWellValues
{
    std::string metricName;
    ValuesPerWell values;
};

} // namespace zv::kelvo_analytics
