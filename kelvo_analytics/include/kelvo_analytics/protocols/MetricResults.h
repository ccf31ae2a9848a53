#pragma once

// The per-object measurements that a protocol writes for one population: a comma-separated table
// "Mask,Cell,<metric id>,..." with one row per object of one MIP. The reader checks the table
// against the metric definitions and the MIPs of the result and turns every numeric cell into one
// metric value of the record database.

#include <record_store/Definitions.h>
#include <record_store/Ids.h>
#include <record_store/MetricValues.h>

#include <definitions/CycleId.h>
#include <definitions/stage/Location.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zv::kelvo_analytics::protocols {

/// What the engine knows of one stored projection of a result; the table reader uses its id only.
struct MipRecord
{
    Location location = storage::LocationInfo().location;
    CycleId cycle;
    double stdDev = -1.0;
    /// The MIP's row id in the .seg file.
    std::int64_t mipId = 0;
};

/// MIP name (the projection's file name without extension) to its record; found by any string type.
using MipsByName = std::map<std::string, MipRecord, std::less<>>;

/// One value per numeric cell, in file order (row by row, left to right); a cell that is not a
/// number gives none. Nothing partial: every failure is logged and thrown as zv::RuntimeError:
/// "Misformed or unexisting file <path>" (missing, unreadable or empty), "Invalid headers: <line>",
/// "Invalid metric with id: <field>" (not a whole number, or no such metric), "Invalid number of
/// columns: <count>", "Invalid MIP name: <field as written>", "Invalid object index: <field>" (not
/// a 32-bit whole number). The table is read as a stream; the metrics are searched once per column.
std::vector<storage::MetricValueEntry> parseMetricResults(const boost::filesystem::path& path,
                                                          const MipsByName& mipsByName,
                                                          const std::vector<storage::MetricEntry>& metrics,
                                                          storage::ResultId result, storage::PopulationId population);

} // namespace zv::kelvo_analytics::protocols
