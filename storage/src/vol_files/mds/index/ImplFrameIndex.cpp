#include "storage/vol_files/mds/index/ImplFrameIndex.h"

#include <zvtools/JsonSerializer.h>

namespace zv::storage::mds {

ImplFrameIndex::ImplFrameIndex(const boost::uuids::uuid& acqId, int time) : FrameIndex(acqId, time) {}

ImplFrameIndex::ImplFrameIndex(const FrameIndex& other) : FrameIndex(other) {}

ImplFrameIndex::ImplFrameIndex(const Json::Value& json) : FrameIndex(json) {}

ImplFrameIndex& ImplFrameIndex::operator=(const FrameIndex& other)
{
    FrameIndex::operator=(other);
    return *this;
}

ImplFrameIndex ImplFrameIndex::fromJson(const std::string& text)
{
    return ImplFrameIndex(parseFromString(text));
}

} // namespace zv::storage::mds
