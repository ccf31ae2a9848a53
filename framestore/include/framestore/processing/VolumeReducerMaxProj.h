#pragma once

#include <framestore/processing/VolumeReducer.h>

namespace zv::framedata {

/// Maximum-intensity projection over the slices from the settings' lower to upper bound
/// (centre-based, both included). The plane's record is that of slice 0 with the projection's
/// own minimum and maximum.
class VolumeReducerMaxProj : public IVolumeReducer
{
public:
    RIPlane process(const RIVol& volume, const MipSettings& settings) const override;
};

} // namespace zv::framedata
