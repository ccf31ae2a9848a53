#pragma once

#include <definitions/stage/LocationList.h>

#include <cstdint>
#include <string>

namespace zv::storage {

/// A user group of a result with its locations (without their row ids).
struct GroupLocationEntry
{
    std::int64_t id = 0;
    std::string name;
    LocationList locations;
};

} // namespace zv::storage
