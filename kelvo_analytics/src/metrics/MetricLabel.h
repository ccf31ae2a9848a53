#pragma once

#include <string>

namespace zv::kelvo_analytics {

/// The display label of a metric: "name [unit]", or the name alone for an empty unit. The user
/// interface asks for one metric by this label.
std::string metricLabel(const std::string& name, const std::string& unit);

} // namespace zv::kelvo_analytics
