#pragma once

// The identifier types of the record database as Python ints, each named in the signatures.

#include <record_store/Ids.h>

#include <definitions/CycleId.h>

#include <pymodule/Identifier.h>

#include <cstdint>
#include <limits>

namespace zv::python {

/// A cycle number is an int: a value outside its range does not match.
template <>
struct IdentifierValue<CycleId>
{
    static bool make(std::int64_t value, CycleId& id)
    {
        if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return false;
        id = CycleId(static_cast<int>(value));
        return true;
    }
    static std::int64_t read(const CycleId& id) { return id.value(); }
};

} // namespace zv::python

ZV_PYTHON_IDENTIFIER(zv::storage::LocationId, "LocationId")
ZV_PYTHON_IDENTIFIER(zv::CycleId, "CycleId")
ZV_PYTHON_IDENTIFIER(zv::storage::ResultId, "ResultId")
ZV_PYTHON_IDENTIFIER(zv::storage::PopulationId, "PopulationId")
ZV_PYTHON_IDENTIFIER(zv::storage::ChannelId, "ChannelId")
ZV_PYTHON_IDENTIFIER(zv::storage::MaskId, "MaskId")
ZV_PYTHON_IDENTIFIER(zv::storage::MetricId, "MetricId")
ZV_PYTHON_IDENTIFIER(zv::storage::CellIndex, "CellIndex")
ZV_PYTHON_IDENTIFIER(zv::storage::ProtocolVersion, "ProtocolVersion")
ZV_PYTHON_IDENTIFIER(zv::storage::BuildNumber, "BuildNumber")
