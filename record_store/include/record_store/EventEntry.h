#pragma once

#include <record_store/Ids.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zv::storage {

/// Where an event lies on the time axis and how it is drawn; stored as whole milliseconds.
struct EventTiming
{
    /// Seconds.
    double elapsed = 0.0;
    std::string color;

    bool operator==(const EventTiming&) const = default;
};

/// A short text a protocol reported for a population at a location.
struct EventEntry
{
    ResultId resultId;
    LocationId locationId;
    PopulationId populationId;
    std::int64_t occurrence = 0;
    std::string text;
    std::optional<EventTiming> timing;

    bool operator==(const EventEntry&) const = default;
};

} // namespace zv::storage
