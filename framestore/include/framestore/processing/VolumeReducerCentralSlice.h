#pragma once

#include <framestore/processing/VolumeReducer.h>

namespace zv::framedata {

/// The slice depth / 2 (for an even depth the upper of the two middle slices); the MIP
/// settings are not used.
class VolumeReducerCentralSlice : public IVolumeReducer
{
public:
    RIPlane process(const RIVol& volume, const MipSettings& settings) const override;
};

} // namespace zv::framedata
