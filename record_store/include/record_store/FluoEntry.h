#pragma once

#include <record_store/Ids.h>

#include <definitions/CycleId.h>
#include <framestore/FrameKinds.h>

#include <cstdint>

namespace zv::storage {

/// One fluorescence image of a measure point and channel.
struct FluoEntry
{
    std::int64_t measurePointId = 0;
    LocationId locationId;
    CycleId cycle;
    ChannelId channelId;
    double std = 0.0;
    framedata::FluoImage image;
};

} // namespace zv::storage
