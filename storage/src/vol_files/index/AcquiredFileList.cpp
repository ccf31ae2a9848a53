/*
 * Gives the list of acquired files its key, "files", and a clone of its own type, and leaves the
 * elements to ListProperty.
 */
#include "storage/vol_files/index/AcquiredFileList.h"

namespace zv::storage {

namespace {

const std::string FILES_KEY = "files";

} // namespace

AcquiredFileList::AcquiredFileList() : ListProperty<AcquiredFile>({}, FILES_KEY, "") {}

AcquiredFileList::AcquiredFileList(const std::vector<AcquiredFile>& files)
    : ListProperty<AcquiredFile>(files, FILES_KEY, "")
{
}

// No key is passed here, unlike in the constructors above: the base class makes everything from
// the group.
AcquiredFileList::AcquiredFileList(const GroupProperty& group) : ListProperty<AcquiredFile>(group) {}

AcquiredFileList::AcquiredFileList(const AcquiredFileList& other) = default;

AcquiredFileList& AcquiredFileList::operator=(const AcquiredFileList& other) = default;

AcquiredFileList::~AcquiredFileList() = default;

const std::string& AcquiredFileList::prop_key()
{
    return FILES_KEY;
}

std::shared_ptr<Property> AcquiredFileList::clone() const
{
    return std::make_shared<AcquiredFileList>(*this);
}

} // namespace zv::storage
