#pragma once

#include <record_store/Ids.h>

#include <definitions/CycleId.h>
#include <framestore/FrameKinds.h>

#include <cstdint>

namespace zv::storage {

/// One MIP of a measure point, as stored and read back.
struct MipEntry
{
    std::int64_t measurePointId = 0;
    LocationId locationId;
    CycleId cycle;
    framedata::RIPlane image;
    double stdDev = 0.0;
};

} // namespace zv::storage
