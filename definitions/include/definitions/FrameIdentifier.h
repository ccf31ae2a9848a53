#pragma once

#include "definitions/CycleId.h"
#include "definitions/stage/Location.h"

namespace zv {

/// Which frame of an acquisition: cycle, location and the frame's index at that location (the
/// grid-scan index). Owns a full copy of its location. Not ordered.
struct FrameIdentifier
{
    FrameIdentifier(CycleId cycle, const Location& location, int index);
    FrameIdentifier(const FrameIdentifier& other);
    FrameIdentifier(FrameIdentifier&& other);
    FrameIdentifier& operator=(const FrameIdentifier& other);
    ~FrameIdentifier();

    bool operator==(const FrameIdentifier& other) const;
    /// Cycle, location (structurally, names included) or index differ.
    bool operator!=(const FrameIdentifier& other) const;

    CycleId cycle;
    Location location;
    int index;
};

} // namespace zv
