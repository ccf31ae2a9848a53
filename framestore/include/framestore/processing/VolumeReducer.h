#pragma once

// Turns a refractive-index volume into the one plane that stands for it in previews and stored
// projections. Reducers hold no state: one instance serves any number of volumes, on any thread.

#include <framestore/FrameKinds.h>

#include <definitions/algorithm/MipSettings.h>

#include <memory>

namespace zv::framedata {

enum class VolumeReducerType
{
    CentralSlice = 0,
    MaxProj = 1,
};

class IVolumeReducer
{
public:
    virtual ~IVolumeReducer() = default;
    virtual RIPlane process(const RIVol& volume, const MipSettings& settings) const = 0;
};

/// A new reducer of that type; empty for a value that names none.
std::unique_ptr<IVolumeReducer> createVolumeReducer(VolumeReducerType type);

} // namespace zv::framedata
