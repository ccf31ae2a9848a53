#pragma once

#include "definitions/ContentType.h"
#include "definitions/FrameIdentifier.h"
#include "definitions/fluo/FluoChannel.h"

#include <utility>

namespace zv {

/// Which image of a frame: the frame's cycle, location and index, then the content kind and its
/// fluorescence channel.
struct ImageIdentifier
{
    using Content = std::pair<ContentType, FluoChannel>;

    ImageIdentifier(const FrameIdentifier& frame, const Content& content);
    ImageIdentifier(CycleId cycle, const Location& location, int index, const Content& content);
    ImageIdentifier(const ImageIdentifier& other);
    ImageIdentifier(ImageIdentifier&& other);
    ImageIdentifier& operator=(const ImageIdentifier& other);
    ~ImageIdentifier();

    bool operator==(const ImageIdentifier& other) const;
    bool operator!=(const ImageIdentifier& other) const;
    /// Cycle (unsigned), index, content kind, channel, then the locations' quickID. Locations
    /// that share well and number are the same key here, even when operator!= tells them apart.
    bool operator<(const ImageIdentifier& other) const;

    CycleId cycle;
    Location location;
    int index;
    Content content;
};

} // namespace zv
