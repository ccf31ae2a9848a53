/*
 * Holds frame descriptions as a list property under a fixed key and can put them in the order
 * given by FrameDescription's less-than.
 */
#include "storage/vol_files/index/FramesContentMap.h"

#include <algorithm>

namespace zv::storage {

namespace {

const std::string FRAMES_CONTENT_KEY = "frames_content";

} // namespace

FramesContentMap::FramesContentMap() : ListProperty<FrameDescription>({}, FRAMES_CONTENT_KEY, "") {}

FramesContentMap::FramesContentMap(const std::vector<FrameDescription>& frames)
    : ListProperty<FrameDescription>(frames, FRAMES_CONTENT_KEY, "")
{
}

FramesContentMap::FramesContentMap(const GroupProperty& group) : ListProperty<FrameDescription>(group) {}

FramesContentMap::FramesContentMap(const FramesContentMap& other) = default;

FramesContentMap& FramesContentMap::operator=(const FramesContentMap& other) = default;

FramesContentMap::~FramesContentMap() = default;

const std::string& FramesContentMap::prop_key()
{
    return FRAMES_CONTENT_KEY;
}

// Sorts a copy of the child pointers, so the sort does not move or copy the frames themselves,
// then stores the new order in one step. std::sort is not stable: frames that compare equal may
// swap places.
void FramesContentMap::sortByFrameTime()
{
    Children children = value();
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return dynamic_cast<const FrameDescription&>(*a) < dynamic_cast<const FrameDescription&>(*b);
    });
    GroupProperty::setValue(children);
}

std::shared_ptr<Property> FramesContentMap::clone() const
{
    return std::make_shared<FramesContentMap>(*this);
}

} // namespace zv::storage
