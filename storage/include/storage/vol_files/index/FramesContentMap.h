#pragma once

#include "storage/vol_files/index/FrameDescription.h"

#include <properties/ListProperty.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::storage {

/// The descriptions of all frames of an acquisition in insertion order, "frames_content" (an
/// ordered list despite its name). Assignment copies the elements.
class FramesContentMap : public ListProperty<FrameDescription>
{
public:
    FramesContentMap();
    explicit FramesContentMap(const std::vector<FrameDescription>& frames);
    /// Every stored child read as a FrameDescription; the stored names are kept.
    explicit FramesContentMap(const GroupProperty& group);
    FramesContentMap(const FramesContentMap& other);
    FramesContentMap& operator=(const FramesContentMap& other);
    ~FramesContentMap() override;

    static const std::string& prop_key();

    /// Ascending time; equal times end in no particular order.
    void sortByFrameTime();

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage
