/*
 * Builds an index record as a property group with three children: the frame description, the
 * acquisition id and the list of acquired files. Both ways in, from separate values or from a
 * group, go through makeChildren, so a usable object starts with all three. The accessors look the
 * children up by key and cast them, and assignment and removeFile work through those accessors.
 */
#include "storage/vol_files/index/FrameIndex.h"

#include "storage/LogAndThrow.h"

#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

namespace zv::storage {

namespace {

using StringProperty = SimpleProperty<std::string>;

const std::string INDEX_KEY = "index";
const std::string ACQUISITION_ID_KEY = "acquisition_id";

GroupProperty::Children makeChildren(const FrameDescription& description, const std::string& acquisitionId,
                                     const AcquiredFileList& files)
{
    return {std::make_shared<FrameDescription>(description),
            std::make_shared<StringProperty>(acquisitionId, ACQUISITION_ID_KEY, ""),
            std::make_shared<AcquiredFileList>(files)};
}

// Reads each child into a local first, because C++ does not fix the evaluation order of function
// arguments and the reads would otherwise run in an unspecified order.
GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    // The read order decides which key a damaged record names first.
    const auto files = readChild<AcquiredFileList>(group, AcquiredFileList::prop_key());
    const std::string acquisitionId = childAs<StringProperty>(group, ACQUISITION_ID_KEY).value();
    const auto description = readChild<FrameDescription>(group, FrameDescription::prop_key());
    return makeChildren(description, acquisitionId, files);
}

} // namespace

FrameIndex::FrameIndex(const FrameDescription& description, const std::string& acquisitionId,
                       const AcquiredFileList& files)
    : GroupProperty(makeChildren(description, acquisitionId, files), INDEX_KEY, "")
{
}

FrameIndex::FrameIndex(const FrameDescription& description, const std::string& acquisitionId)
    : FrameIndex(description, acquisitionId, AcquiredFileList())
{
}

FrameIndex::FrameIndex(const GroupProperty& group) : GroupProperty(childrenFromGroup(group), INDEX_KEY, "") {}

// Throws on each call, so an index without children never reaches a caller.
FrameIndex::FrameIndex() : GroupProperty({}, INDEX_KEY, "")
{
    logAndThrow<LogicError>(ZV_HERE, "Can't construct an invalid FrameIndex. This is here for compilation purposes.");
}

FrameIndex::FrameIndex(const FrameIndex& other) = default;

FrameIndex& FrameIndex::operator=(const FrameIndex& other)
{
    if (this == &other)
        return *this;
    // Assigns into the children this object already has instead of swapping them out, so
    // references handed out earlier by the accessors still refer to this index.
    description() = other.description();
    files().setValue(other.files().value());
    acquisitionId().setValue(other.acquisitionId().value());
    return *this;
}

FrameIndex::~FrameIndex() = default;

FrameDescription& FrameIndex::description()
{
    // A child of another type under this key makes the reference cast throw std::bad_cast.
    return dynamic_cast<FrameDescription&>(*at(FrameDescription::prop_key()));
}

const FrameDescription& FrameIndex::description() const
{
    return dynamic_cast<const FrameDescription&>(*at(FrameDescription::prop_key()));
}

SimpleProperty<std::string>& FrameIndex::acquisitionId()
{
    return dynamic_cast<StringProperty&>(*at(ACQUISITION_ID_KEY));
}

const SimpleProperty<std::string>& FrameIndex::acquisitionId() const
{
    return dynamic_cast<const StringProperty&>(*at(ACQUISITION_ID_KEY));
}

AcquiredFileList& FrameIndex::files()
{
    return dynamic_cast<AcquiredFileList&>(*at(AcquiredFileList::prop_key()));
}

const AcquiredFileList& FrameIndex::files() const
{
    return dynamic_cast<const AcquiredFileList&>(*at(AcquiredFileList::prop_key()));
}

// Compares with != and not by address, so every equal entry goes; with no match the same entries
// are set again. The kept list is complete before setValue, and the argument is not used after
// that.
void FrameIndex::removeFile(const AcquiredFile& file)
{
    Children kept;
    for (const auto& entry : files().value()) {
        if (*entry != file)
            kept.push_back(entry);
    }
    files().setValue(kept);
}

std::shared_ptr<Property> FrameIndex::clone() const
{
    return std::make_shared<FrameIndex>(*this);
}

} // namespace zv::storage
