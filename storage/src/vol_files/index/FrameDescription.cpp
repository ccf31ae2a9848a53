/*
 * Describes what one time point of an acquisition contains: flags for its data and reconstruction
 * state, its fluorescence channels and its time, held as named children of a property group.
 * Direct construction and loading from a stored group both end in makeChildren, so the accessors
 * find the same six children either way. They return references, and setting a value through one
 * changes the record itself. Frames are ordered by time alone.
 */
#include "storage/vol_files/index/FrameDescription.h"

#include "utils/PropertyChild.h"

#include "storage/LogAndThrow.h"

#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

namespace zv::storage {

namespace {

using BoolProperty = SimpleProperty<bool>;
using TimeProperty = FrameDescription::TimeProperty;
using FluoChannelList = FrameDescription::FluoChannelList;

// makeChildren writes under these names, and childrenFromGroup and the accessors read them. None
// of the keys has a default, so renaming one makes older stored records unreadable.
const std::string DESCRIPTION_KEY = "frame_description";
const std::string HAS_RI_VOL_KEY = "has_ri_vol";
const std::string HAS_HOLOGRAMS_KEY = "has_holograms";
const std::string FLUO_CHANNELS_KEY = "fluo_channels";
const std::string FAILED_KEY = "reconstruction_failed";
const std::string WARNING_KEY = "reconstruction_warning";
const std::string TIME_KEY = "time";

// A new child has to be added here, in childrenFromGroup and in the assignment operator, which
// copies value by value. The channel list keeps the name it came with, and fluoChannels() expects
// it to be FLUO_CHANNELS_KEY.
GroupProperty::Children makeChildren(bool hasRiVol, bool hasHolograms, const FluoChannelList& fluoChannels,
                                     bool reconstructionFailed, bool reconstructionWarning,
                                     FrameDescription::Seconds time)
{
    return {std::make_shared<BoolProperty>(hasRiVol, HAS_RI_VOL_KEY, ""),
            std::make_shared<BoolProperty>(hasHolograms, HAS_HOLOGRAMS_KEY, ""),
            std::make_shared<FluoChannelList>(fluoChannels),
            std::make_shared<BoolProperty>(reconstructionFailed, FAILED_KEY, ""),
            std::make_shared<BoolProperty>(reconstructionWarning, WARNING_KEY, ""),
            std::make_shared<TimeProperty>(time, TIME_KEY, "")};
}

GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    // The read order decides which key a damaged record names first.
    const auto time = childAs<TimeProperty>(group, TIME_KEY).value();
    const bool warning = childAs<BoolProperty>(group, WARNING_KEY).value();
    const bool failed = childAs<BoolProperty>(group, FAILED_KEY).value();
    // The stored list is fetched as a plain group and rebuilt as a FluoChannelList, the class that
    // fluoChannels() asks for.
    const FluoChannelList channels(group, FLUO_CHANNELS_KEY);
    const bool hasHolograms = childAs<BoolProperty>(group, HAS_HOLOGRAMS_KEY).value();
    const bool hasRiVol = childAs<BoolProperty>(group, HAS_RI_VOL_KEY).value();
    return makeChildren(hasRiVol, hasHolograms, channels, failed, warning, time);
}

} // namespace

FluoChannelList::FluoChannelList() : ListProperty<SimpleProperty<std::string>>({}, FLUO_CHANNELS_KEY, "") {}

FluoChannelList::FluoChannelList(const GroupProperty& group) : ListProperty<SimpleProperty<std::string>>(group) {}

// The key picks the child inside the parent; the list is then built from that child, not from the
// parent.
FluoChannelList::FluoChannelList(const GroupProperty& parent, const std::string& key)
    : FluoChannelList(childAs<GroupProperty>(parent, key))
{
}

FluoChannelList::FluoChannelList(const FluoChannelList& other) = default;

FluoChannelList& FluoChannelList::operator=(const FluoChannelList& other) = default;

FluoChannelList::~FluoChannelList() = default;

std::shared_ptr<Property> FluoChannelList::clone() const
{
    return std::make_shared<FluoChannelList>(*this);
}

FrameDescription::FrameDescription(bool hasRiVol, bool hasHolograms, const FluoChannelList& fluoChannels,
                                   bool reconstructionFailed, bool reconstructionWarning, Seconds time)
    : GroupProperty(
        makeChildren(hasRiVol, hasHolograms, fluoChannels, reconstructionFailed, reconstructionWarning, time),
        DESCRIPTION_KEY, "")
{
}

// Converts to double before dividing, so fractions of a second survive: 1500 becomes 1.5, where
// integer division would give 1.
FrameDescription::FrameDescription(bool hasRiVol, bool hasHolograms, const FluoChannelList& fluoChannels,
                                   bool reconstructionFailed, bool reconstructionWarning, std::int64_t timeMilliseconds)
    : FrameDescription(hasRiVol, hasHolograms, fluoChannels, reconstructionFailed, reconstructionWarning,
                       Seconds(static_cast<double>(timeMilliseconds) / 1000.0))
{
}

// Describes a frame that has a time but no data yet. With hasHolograms false it does not count as
// pending.
FrameDescription::FrameDescription(Seconds time) : FrameDescription(false, false, FluoChannelList(), false, false, time)
{
}

// The record always takes its own key as name, whatever the passed group is called.
FrameDescription::FrameDescription(const GroupProperty& group)
    : GroupProperty(childrenFromGroup(group), DESCRIPTION_KEY, "")
{
}

FrameDescription::FrameDescription() : GroupProperty({}, DESCRIPTION_KEY, "")
{
    // Always throws, because a record without children would break the accessors and the ordering,
    // which reads the time.
    logAndThrow<LogicError>(ZV_HERE,
                            "Can't construct an invalid FrameDescription. This is here for compilation purposes.");
}

FrameDescription::FrameDescription(const FrameDescription& other) = default;

FrameDescription& FrameDescription::operator=(const FrameDescription& other)
{
    if (this == &other)
        return *this;
    // Values are set into the existing children instead of replacing the child objects, so
    // references obtained earlier from the accessors stay valid and show the new values. The name
    // of the record is not touched.
    hasRiVol().setValue(other.hasRiVol().value());
    hasHolograms().setValue(other.hasHolograms().value());
    fluoChannels().setValue(other.fluoChannels().value());
    reconstructionFailed().setValue(other.reconstructionFailed().value());
    reconstructionWarning().setValue(other.reconstructionWarning().value());
    time().setValue(other.time().value());
    return *this;
}

FrameDescription::~FrameDescription() = default;

const std::string& FrameDescription::prop_key()
{
    return DESCRIPTION_KEY;
}

SimpleProperty<bool>& FrameDescription::hasRiVol()
{
    // The child is looked up by key on each call, so the reference stays tied to the record and
    // must not outlive it.
    return childOf<BoolProperty>(*this, HAS_RI_VOL_KEY);
}

const SimpleProperty<bool>& FrameDescription::hasRiVol() const
{
    return childOf<BoolProperty>(*this, HAS_RI_VOL_KEY);
}

SimpleProperty<bool>& FrameDescription::hasHolograms()
{
    return childOf<BoolProperty>(*this, HAS_HOLOGRAMS_KEY);
}

const SimpleProperty<bool>& FrameDescription::hasHolograms() const
{
    return childOf<BoolProperty>(*this, HAS_HOLOGRAMS_KEY);
}

FluoChannelList& FrameDescription::fluoChannels()
{
    return childOf<FluoChannelList>(*this, FLUO_CHANNELS_KEY);
}

const FluoChannelList& FrameDescription::fluoChannels() const
{
    return childOf<FluoChannelList>(*this, FLUO_CHANNELS_KEY);
}

SimpleProperty<bool>& FrameDescription::reconstructionFailed()
{
    return childOf<BoolProperty>(*this, FAILED_KEY);
}

const SimpleProperty<bool>& FrameDescription::reconstructionFailed() const
{
    return childOf<BoolProperty>(*this, FAILED_KEY);
}

SimpleProperty<bool>& FrameDescription::reconstructionWarning()
{
    return childOf<BoolProperty>(*this, WARNING_KEY);
}

const SimpleProperty<bool>& FrameDescription::reconstructionWarning() const
{
    return childOf<BoolProperty>(*this, WARNING_KEY);
}

TimeProperty& FrameDescription::time()
{
    return childOf<TimeProperty>(*this, TIME_KEY);
}

const TimeProperty& FrameDescription::time() const
{
    return childOf<TimeProperty>(*this, TIME_KEY);
}

bool FrameDescription::operator<(const FrameDescription& other) const
{
    // Frames at 1.5 and 2.0 seconds sort in that order whatever their flags say. Two frames with
    // equal times are equivalent, neither being less than the other.
    return time().value().count() < other.time().value().count();
}

std::shared_ptr<Property> FrameDescription::clone() const
{
    // Keeps the full class when a frame is cloned through a Property pointer, so the copy can
    // still be used as a FrameDescription.
    return std::make_shared<FrameDescription>(*this);
}

} // namespace zv::storage
