#pragma once

#include <record_store/Definitions.h>

#include <definitions/stage/Location.h>

#include <utility>

namespace zv::storage {

/// A (cycle, location) pair; 0 and the "no well" location before the first row (a location has
/// no default value of its own).
struct CycleLocation : std::pair<long long, Location>
{
    CycleLocation() : std::pair<long long, Location>(0, LocationInfo().location) {}
    CycleLocation(long long cycle, const Location& location) : std::pair<long long, Location>(cycle, location) {}
};

} // namespace zv::storage
