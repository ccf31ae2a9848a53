/*
 * Reduces a volume to its middle slice, ignoring the settings: depth 5 gives slice 2, and so does
 * depth 4.
 */
#include "framestore/processing/VolumeReducerCentralSlice.h"

namespace zv::framedata {

RIPlane VolumeReducerCentralSlice::process(const RIVol& volume, const MipSettings& /*settings*/) const
{
    return volume.slice(volume.dims()[0] / 2);
}

} // namespace zv::framedata
