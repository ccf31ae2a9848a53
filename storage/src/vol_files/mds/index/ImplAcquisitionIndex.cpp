#include "storage/vol_files/mds/index/ImplAcquisitionIndex.h"

#include "storage/vol_files/mds/index/ImplFrameIndex.h"

namespace zv::storage::mds {

ImplAcquisitionIndex::ImplAcquisitionIndex(const AcquisitionIndex& other) : AcquisitionIndex(other) {}

ImplAcquisitionIndex::ImplAcquisitionIndex(const Json::Value& json) : AcquisitionIndex(json) {}

ImplAcquisitionIndex& ImplAcquisitionIndex::operator=(const AcquisitionIndex& other)
{
    AcquisitionIndex::operator=(other);
    return *this;
}

void ImplAcquisitionIndex::addFrame(const ImplFrameIndex& frame)
{
    frames().insert(frame.time());
}

} // namespace zv::storage::mds
