/*
 * Creates the reducer that turns a volume into a plane, by central slice or by maximum projection.
 */
#include "framestore/processing/VolumeReducer.h"

#include "framestore/processing/VolumeReducerCentralSlice.h"
#include "framestore/processing/VolumeReducerMaxProj.h"

namespace zv::framedata {

std::unique_ptr<IVolumeReducer> createVolumeReducer(VolumeReducerType type)
{
    switch (type) {
    case VolumeReducerType::CentralSlice:
        return std::make_unique<VolumeReducerCentralSlice>();
    case VolumeReducerType::MaxProj:
        return std::make_unique<VolumeReducerMaxProj>();
    }
    // Reached for a value outside the handled enumerators, so the result can be null.
    return nullptr;
}

} // namespace zv::framedata
