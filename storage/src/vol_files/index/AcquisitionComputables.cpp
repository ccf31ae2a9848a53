/*
 * Works out values derived from an acquisition's frames when they are first asked for, and keeps
 * them as named children of a property group. A getter looks in that cache first; on a miss it
 * reads the frames through the ComputablesSource, stores a clone of the result and returns the
 * result by value. The mutex guards single lookups and insertions, not the computing between them,
 * so two threads may compute the same value and the later insertion replaces the earlier one.
 * Cached values are served without a source; a miss needs one.
 */
#include "storage/vol_files/index/AcquisitionComputables.h"

#include "storage/LogAndThrow.h"

#include <framestore/annotations/RIVol.h>
#include <zvtools/Exception.h>

#include <unordered_set>

namespace zv::storage {

namespace {

// These names are both the cache keys and the child names in stored records. A value stored under
// a name that no longer matches is not found and gets computed again.
const std::string COMPUTABLES_KEY = "computables";
const std::string AVAILABLE_CHANNELS_KEY = "available_channels";
const std::string GLOBAL_RI_MINIMUM_KEY = "global_ri_minimum";
const std::string GLOBAL_RI_MAXIMUM_KEY = "global_ri_maximum";
const std::string HAS_RI_KEY = "has_ri";
const std::string PENDING_FRAMES_KEY = "pending_frames";
const std::string VOXEL_SIZE_KEY = "voxel_size";

// Stored lists and sizes come back from JSON as plain groups: give them their classes again.
GroupProperty::Children retyped(const GroupProperty& group)
{
    GroupProperty::Children children;
    children.reserve(group.value().size());
    for (const auto& child : group.value()) {
        // The getters cast cached children by reference, which throws std::bad_cast on a plain
        // group, so the two lists and the size have to be rebuilt in their own classes here. A
        // child that is no group gives null and is cloned as it is.
        const auto* childGroup = dynamic_cast<const GroupProperty*>(child.get());
        if (childGroup != nullptr && child->name() == PENDING_FRAMES_KEY)
            children.push_back(std::make_shared<AcquisitionComputables::TimeList>(*childGroup));
        else if (childGroup != nullptr && child->name() == AVAILABLE_CHANNELS_KEY)
            children.push_back(std::make_shared<AcquisitionComputables::ChannelList>(*childGroup));
        else if (childGroup != nullptr && child->name() == VOXEL_SIZE_KEY)
            children.push_back(std::make_shared<Size3DProperty>(*childGroup));
        else
            children.push_back(child->clone());
    }
    return children;
}

annotations::RIVol riVolAnnotations(const ComputablesSource& source, const FrameDescription& frame)
{
    // Both callers skip frames whose hasRiVol is false, so the lookup by frame time is made just
    // for frames that claim a volume.
    const AcquiredFile file = source.defaultFileLocking(FrameDataType::RIVolume, frame.time().value());
    return annotations::RIVol(file.annotations());
}

} // namespace

AcquisitionComputables::AcquisitionComputables() : AcquisitionComputables(nullptr) {}

// The source is not owned: it has to outlive this record and its copies, which take over the same
// pointer. Null is accepted and matters once a value has to be computed.
AcquisitionComputables::AcquisitionComputables(const ComputablesSource* source)
    : GroupProperty({}, COMPUTABLES_KEY, ""), m_source(source), m_mutex(std::make_unique<std::mutex>())
{
}

AcquisitionComputables::AcquisitionComputables(const GroupProperty& group, const ComputablesSource* source)
    : GroupProperty(retyped(group), group.name(), group.displayName()), m_source(source),
      m_mutex(std::make_unique<std::mutex>())
{
}

// The base starts empty because the other record's children may be read only under its mutex,
// which is first taken in the body. The copy gets a mutex of its own.
AcquisitionComputables::AcquisitionComputables(const AcquisitionComputables& other)
    : GroupProperty({}, other.name(), other.displayName()), m_source(other.m_source),
      m_mutex(std::make_unique<std::mutex>())
{
    Children copies;
    {
        std::lock_guard lock(*other.m_mutex);
        for (const auto& child : other.value())
            copies.push_back(child->clone());
    }
    GroupProperty::setValue(copies);
}

AcquisitionComputables& AcquisitionComputables::operator=(const AcquisitionComputables& other)
{
    if (this == &other)
        return *this;
    // The two mutexes are held one after the other, never together, so a = b and b = a on two
    // threads cannot deadlock.
    Children copies;
    {
        std::lock_guard lock(*other.m_mutex);
        for (const auto& child : other.value())
            copies.push_back(child->clone());
    }
    std::lock_guard lock(*m_mutex);
    m_source = other.m_source;
    GroupProperty::setValue(copies);
    return *this;
}

AcquisitionComputables::~AcquisitionComputables() = default;

const std::string& AcquisitionComputables::prop_key()
{
    return COMPUTABLES_KEY;
}

std::shared_ptr<const Property> AcquisitionComputables::cached(const std::string& key) const
{
    // Test and lookup share one lock, so a clear cannot fall between them. The returned shared_ptr
    // keeps the child alive after the lock is released, even if the cache drops it.
    std::lock_guard lock(*m_mutex);
    return hasChild(key) ? at(key) : nullptr;
}

const ComputablesSource& AcquisitionComputables::source() const
{
    // Checked here rather than in the constructors, so a record without a source can still be
    // loaded, copied and asked for cached values.
    if (m_source == nullptr)
        logAndThrow<LogicError>(ZV_HERE, "Computed values need an archive to be computed from");
    return *m_source;
}

void AcquisitionComputables::insertIntoComputedCache(const std::shared_ptr<Property>& value) const
{
    std::lock_guard lock(*m_mutex);
    // Edits a copy of the child list and sets it back whole, replacing by name so that a key stays
    // unique. If two threads both miss has_ri, the second insertion overwrites the first in place.
    // Callers must not hold m_mutex, which is not recursive.
    Children children = this->value();
    bool replaced = false;
    for (auto& child : children) {
        if (child->name() == value->name()) {
            child = value;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        children.push_back(value);
    // The cache is the record's only state that changes behind a const reference.
    const_cast<AcquisitionComputables*>(this)->setValue(children);
}

AcquisitionComputables::ChannelList AcquisitionComputables::availableChannels() const
{
    if (const auto child = cached(AVAILABLE_CHANNELS_KEY))
        return dynamic_cast<const ChannelList&>(*child);
    ChannelList channels({}, AVAILABLE_CHANNELS_KEY, "");
    std::unordered_set<std::string> seen;
    const FramesContentMap frames = source().framesContentLocking();
    for (const auto& frame : frames) {
        for (const auto& channel : frame.fluoChannels()) {
            // insert reports true for a new name only, so channels keep the order of first
            // appearance: frames with [A, B] and [B, C] give A, B, C.
            if (seen.insert(channel.value()).second)
                channels.push_back(channel);
        }
    }
    insertIntoComputedCache(channels.clone());
    return channels;
}

std::pair<AcquisitionComputables::RIProperty, AcquisitionComputables::RIProperty>
AcquisitionComputables::computeGlobalRiRange() const
{
    // The start values lie beyond the opposite ends, so a first volume of 1.33 to 1.40 replaces
    // both; a second of 1.32 to 1.38 then gives 1.32 to 1.40. With no RI volume the pair stays
    // 10.0 and -1.0 and is cached like that.
    RIType minimum = 10.0;
    RIType maximum = -1.0;
    const ComputablesSource& archive = source();
    const FramesContentMap frames = archive.framesContentLocking();
    for (const auto& frame : frames) {
        if (!frame.hasRiVol().value())
            continue;
        const annotations::RIVol rivol = riVolAnnotations(archive, frame);
        if (rivol.minRIValue().value().value < minimum.value)
            minimum = rivol.minRIValue().value();
        if (rivol.maxRIValue().value().value > maximum.value)
            maximum = rivol.maxRIValue().value();
    }
    std::pair<RIProperty, RIProperty> range{RIProperty(minimum, GLOBAL_RI_MINIMUM_KEY, ""),
                                            RIProperty(maximum, GLOBAL_RI_MAXIMUM_KEY, "")};
    // Both bounds always enter together, the minimum first, whichever was asked for.
    insertIntoComputedCache(range.first.clone());
    insertIntoComputedCache(range.second.clone());
    return range;
}

AcquisitionComputables::RIProperty AcquisitionComputables::globalRiMinimum() const
{
    // The computed value itself is returned: a concurrent clear may already have emptied the
    // cache again.
    if (const auto child = cached(GLOBAL_RI_MINIMUM_KEY))
        return dynamic_cast<const RIProperty&>(*child);
    return computeGlobalRiRange().first;
}

AcquisitionComputables::RIProperty AcquisitionComputables::globalRiMaximum() const
{
    if (const auto child = cached(GLOBAL_RI_MAXIMUM_KEY))
        return dynamic_cast<const RIProperty&>(*child);
    return computeGlobalRiRange().second;
}

SimpleProperty<bool> AcquisitionComputables::hasRi() const
{
    if (const auto child = cached(HAS_RI_KEY))
        return dynamic_cast<const SimpleProperty<bool>&>(*child);
    bool any = false;
    const FramesContentMap frames = source().framesContentLocking();
    for (const auto& frame : frames) {
        if (frame.hasRiVol().value()) {
            any = true;
            break;
        }
    }
    // A negative answer is cached too and is not checked against the frames again until the cache
    // is cleared.
    SimpleProperty<bool> result(any, HAS_RI_KEY, "");
    insertIntoComputedCache(result.clone());
    return result;
}

AcquisitionComputables::TimeList AcquisitionComputables::pendingFrames() const
{
    if (const auto child = cached(PENDING_FRAMES_KEY))
        return dynamic_cast<const TimeList&>(*child);
    TimeList pending({}, PENDING_FRAMES_KEY, "");
    const FramesContentMap frames = source().framesContentLocking();
    for (const auto& frame : frames) {
        // reconstructionFailed is not consulted: a frame with holograms and no volume counts as
        // pending even if its reconstruction failed.
        if (frame.hasHolograms().value() && !frame.hasRiVol().value())
            pending.push_back(frame.time());
    }
    insertIntoComputedCache(pending.clone());
    return pending;
}

Size3DProperty AcquisitionComputables::voxelSize() const
{
    if (const auto child = cached(VOXEL_SIZE_KEY))
        return dynamic_cast<const Size3DProperty&>(*child);
    // hasRi may answer from the cache while the loop below reads the frames anew. If the two
    // disagree, the loop finds no volume and the throw at the end is reached.
    if (!hasRi().value())
        logAndThrow<LogicError>(ZV_HERE, "No voxel size: the acquisition has no RI volume");
    const ComputablesSource& archive = source();
    const FramesContentMap frames = archive.framesContentLocking();
    for (const auto& frame : frames) {
        if (!frame.hasRiVol().value())
            continue;
        const annotations::RIVol rivol = riVolAnnotations(archive, frame);
        const auto& size = rivol.voxelSize();
        // The first frame with a volume decides; later volumes are not compared with it.
        Size3DProperty result(size.width().value(), size.height().value(), size.depth().value(), VOXEL_SIZE_KEY, "");
        insertIntoComputedCache(result.clone());
        return result;
    }
    logAndThrow<LogicError>(ZV_HERE, "computeVoxelSize while no frame has any RIVol");
}

void AcquisitionComputables::clear()
{
    std::lock_guard lock(*m_mutex);
    // m_source is kept, so the getters can fill the cache again.
    setValue({});
}

bool AcquisitionComputables::is_valid() const
{
    // Tells whether missing values can be computed, not whether any are cached.
    return m_source != nullptr;
}

std::shared_ptr<Property> AcquisitionComputables::clone() const
{
    return std::make_shared<AcquisitionComputables>(*this);
}

} // namespace zv::storage
