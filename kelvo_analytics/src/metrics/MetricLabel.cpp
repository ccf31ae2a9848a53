#include "metrics/MetricLabel.h"

namespace zv::kelvo_analytics {

std::string metricLabel(const std::string& name, const std::string& unit)
{
    return unit.empty() ? name : name + " [" + unit + "]";
}

} // namespace zv::kelvo_analytics
