#pragma once

// What is exported of a population: its metrics and its images, optionally filtered by a
// population of another result (filtering result id, then filtering population id).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zv::storage {

using ExportFiltering = std::optional<std::pair<std::int64_t, std::int64_t>>;

struct MetricsExportSettingsEntry
{
    std::int64_t popId = 0;
    ExportFiltering filtering;
    std::string metricExportName;
    bool computeCount = false;
    bool exportSingleMetrics = false;
    bool exportFovMetrics = false;

    bool operator==(const MetricsExportSettingsEntry&) const = default;
};

struct ImageExportSettingsEntry
{
    std::int64_t popId = 0;
    ExportFiltering filtering;
    bool exportMips = false;
    bool exportMasks = false;
    bool exportOverlays = false;

    bool operator==(const ImageExportSettingsEntry&) const = default;
};

} // namespace zv::storage
