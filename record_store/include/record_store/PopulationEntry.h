#pragma once

#include <record_store/Ids.h>

#include <string>

namespace zv::storage {

/// One population of a segmentation result as the file keeps it.
struct PopulationEntry
{
    PopulationId id{0};
    std::string name;
    bool computeCount = false;

    bool operator==(const PopulationEntry&) const = default;
};

} // namespace zv::storage
