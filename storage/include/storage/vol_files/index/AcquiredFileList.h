#pragma once

#include "storage/vol_files/index/AcquiredFile.h"

#include <properties/ListProperty.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::storage {

/// The files of a frame or of an acquisition, "files". Assignment copies the elements.
class AcquiredFileList : public ListProperty<AcquiredFile>
{
public:
    AcquiredFileList();
    explicit AcquiredFileList(const std::vector<AcquiredFile>& files);
    /// Every stored child read as an AcquiredFile; the stored names are kept.
    explicit AcquiredFileList(const GroupProperty& group);
    AcquiredFileList(const AcquiredFileList& other);
    AcquiredFileList& operator=(const AcquiredFileList& other);
    ~AcquiredFileList() override;

    static const std::string& prop_key();

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage
