#pragma once

#include <record_store/Ids.h>

#include <string>

namespace zv::storage {

/// One population of a result.
struct PopulationEntry
{
    PopulationId id;
    std::string name;
    bool computeCount = false;

    bool operator==(const PopulationEntry&) const = default;
};

} // namespace zv::storage
