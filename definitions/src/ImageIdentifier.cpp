/*
 * Identifies one image by its frame (cycle, location, index) plus a content pair, with equality
 * over every part and an ordering for sorted containers.
 */
#include "definitions/ImageIdentifier.h"

namespace zv {

ImageIdentifier::ImageIdentifier(const FrameIdentifier& frame, const Content& content)
    : cycle(frame.cycle), location(frame.location), index(frame.index), content(content)
{
}

ImageIdentifier::ImageIdentifier(CycleId cycle, const Location& location, int index, const Content& content)
    : cycle(cycle), location(location), index(index), content(content)
{
}

ImageIdentifier::ImageIdentifier(const ImageIdentifier& other) = default;

ImageIdentifier::ImageIdentifier(ImageIdentifier&& other) : ImageIdentifier(static_cast<const ImageIdentifier&>(other))
{
}

ImageIdentifier& ImageIdentifier::operator=(const ImageIdentifier& other) = default;
ImageIdentifier::~ImageIdentifier() = default;

bool ImageIdentifier::operator==(const ImageIdentifier& other) const
{
    return !(*this != other);
}

// Equality is defined through this test, so a member added to the record has to be compared here.
bool ImageIdentifier::operator!=(const ImageIdentifier& other) const
{
    return cycle != other.cycle || location != static_cast<const Property&>(other.location) || index != other.index
           || content.first != other.content.first || content.second != other.content.second;
}

// Compares cycle, then index, then the two content parts, and the location last. Cycle 1, index 5
// therefore sorts before cycle 2, index 0, wherever the images were taken. The content parts are
// compared by their integer values, so renumbering those enums would change the order.
bool ImageIdentifier::operator<(const ImageIdentifier& other) const
{
    if (cycle != other.cycle)
        return cycle < other.cycle;
    if (index != other.index)
        return index < other.index;
    const int kind = static_cast<int>(content.first);
    const int otherKind = static_cast<int>(other.content.first);
    if (kind != otherKind)
        return kind < otherKind;
    const int channel = static_cast<int>(content.second);
    const int otherChannel = static_cast<int>(other.content.second);
    if (channel != otherChannel)
        return channel < otherChannel;
    return location.quickID() < other.location.quickID();
}

} // namespace zv
