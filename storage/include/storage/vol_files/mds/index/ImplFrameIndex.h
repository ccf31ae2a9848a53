#pragma once

#include <storage/vol_files/mds/index/FrameIndex.h>

#include <string>

namespace zv::storage::mds {

/// The frame index that other code constructs and edits.
class ImplFrameIndex : public FrameIndex
{
public:
    ImplFrameIndex(const boost::uuids::uuid& acqId, int time);
    explicit ImplFrameIndex(const FrameIndex& other);
    explicit ImplFrameIndex(const Json::Value& json);
    ImplFrameIndex& operator=(const FrameIndex& other);

    using AbstractIndex::addFile;
    using AbstractIndex::removeFile;

    /// zv::parseFromString (std::runtime_error "Invalid JSON"), then the reading constructor.
    static ImplFrameIndex fromJson(const std::string& text);
};

} // namespace zv::storage::mds
