#pragma once

#include <storage/vol_files/mds/index/AcquisitionIndex.h>

namespace zv::storage::mds {

class ImplFrameIndex;

/// The acquisition index that other code constructs and edits.
class ImplAcquisitionIndex : public AcquisitionIndex
{
public:
    explicit ImplAcquisitionIndex(const AcquisitionIndex& other);
    explicit ImplAcquisitionIndex(const Json::Value& json);
    ImplAcquisitionIndex& operator=(const AcquisitionIndex& other);

    using AbstractIndex::addFile;

    /// Adds the frame's time to the frame times (an existing time stays once).
    void addFrame(const ImplFrameIndex& frame);
};

} // namespace zv::storage::mds
