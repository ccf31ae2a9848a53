#pragma once

// The index record of one frame: its description, its acquisition and its files.

#include "storage/vol_files/index/AcquiredFileList.h"
#include "storage/vol_files/index/FrameDescription.h"

#include <properties/GroupProperty.h>
#include <properties/SimpleProperty.h>

#include <memory>
#include <string>

namespace zv::storage {

/// "index"; children in order: "frame_description", "acquisition_id", "files". Copies are deep.
class FrameIndex : public GroupProperty
{
public:
    FrameIndex(const FrameDescription& description, const std::string& acquisitionId, const AcquiredFileList& files);
    /// No files yet.
    FrameIndex(const FrameDescription& description, const std::string& acquisitionId);
    /// Reads "files", "acquisition_id", "frame_description", all required; the first missing or
    /// mistyped one fails with zv::ValidationError.
    explicit FrameIndex(const GroupProperty& group);
    /// Only for the meta-type registration: always throws zv::LogicError.
    FrameIndex();
    FrameIndex(const FrameIndex& other);
    /// Copies the values child by child.
    FrameIndex& operator=(const FrameIndex& other);
    ~FrameIndex() override;

    FrameDescription& description();
    const FrameDescription& description() const;
    SimpleProperty<std::string>& acquisitionId();
    const SimpleProperty<std::string>& acquisitionId() const;
    AcquiredFileList& files();
    const AcquiredFileList& files() const;

    /// Removes every listed file equal to this one (all children compared); the others keep
    /// their order.
    void removeFile(const AcquiredFile& file);

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage
