#pragma once

// The per-object metric values of a result, their per-well statistics and the MIPs that have
// values.

#include <record_store/Definitions.h>
#include <record_store/Ids.h>

#include <definitions/CycleId.h>
#include <definitions/stage/Location.h>
#include <zvmath/Statistics.h>

#include <cstdint>

namespace zv::storage {

/// One value of one metric on one object; a NaN value is stored as NULL.
struct MetricValueEntry
{
    ResultId resultId;
    std::int64_t mipId = 0;
    PopulationId populationId;
    MetricId metricId;
    CellIndex objectIndex;
    double value = 0.0;
};

/// The statistics of one metric over the objects of a population on one MIP.
struct MetricPerWellEntry
{
    ResultId resultId;
    std::int64_t mipId = 0;
    PopulationId populationId;
    MetricId metricId;
    stats::Stats stats{};
};

/// One MIP that has metric values: where and when it was taken.
struct MetricInfo
{
    Location location = LocationInfo().location;
    CycleId cycle;
    /// Seconds.
    double elapsed = 0.0;
    std::int64_t mipId = 0;
};

} // namespace zv::storage
