#pragma once

// What the computed acquisition facts need from the archive that owns the index: the frame list
// and the default file of a type at a frame time. The archive engine implements it; tests use a
// fake.

#include "storage/vol_files/index/AcquiredFile.h"
#include "storage/vol_files/index/FramesContentMap.h"

#include <framestore/FrameDataType.h>

#include <chrono>

namespace zv::storage {

class ComputablesSource
{
public:
    using Seconds = std::chrono::duration<double>;

    virtual ~ComputablesSource();

    /// A copy of the index's frame list, taken under the archive lock, so that the caller never
    /// walks a list a writer is changing.
    virtual FramesContentMap framesContentLocking() const = 0;
    /// A copy of the first unprocessed file of that type at that frame time, under the archive
    /// lock; throws when there is none.
    virtual AcquiredFile defaultFileLocking(FrameDataType type, Seconds time) const = 0;
};

} // namespace zv::storage
