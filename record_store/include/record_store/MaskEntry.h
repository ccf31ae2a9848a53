#pragma once

#include <record_store/Definitions.h>
#include <record_store/Ids.h>

#include <definitions/CycleId.h>
#include <framestore/FrameKinds.h>
#include <memory/ManagedCPUArray.h>

#include <memory>

namespace zv::storage {

/// A label image of shape (height, width): one value per object, another for the background.
using MaskImage = memory::ManagedCPUArray<unsigned short, 2>;

/// One stored mask with its image.
struct MaskEntry
{
    MaskId id{0};
    ResultId resultId{0};
    LocationId locationId{0};
    CycleId cycle;
    std::shared_ptr<MaskImage> mask;
};

/// One MIP together with the mask of a population at its location and cycle.
struct MipMaskEntry
{
    LocationInfo location;
    CycleId cycle;
    framedata::RIPlane mip;
    std::shared_ptr<MaskImage> mask;
    PopulationId populationId{0};
};

} // namespace zv::storage
