#pragma once

// Facts derived from the archive's own frame list, computed on first request and kept as children
// of the group, so that they are written into index.json with the rest of the index.

#include "storage/vol_files/index/ComputablesSource.h"

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/RIType.h>
#include <properties/SimpleProperty.h>
#include <properties/composite_types/Size3DProperty.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace zv::storage {

/// "computables": zero to six children, each present once computed (or read) and until clear:
/// "available_channels", "global_ri_minimum", "global_ri_maximum", "has_ri", "pending_frames",
/// "voxel_size", in the order they were first inserted. Accessors may be called from any thread;
/// each returns a copy of the cached value, never a reference a concurrent clear could free.
class AcquisitionComputables : public GroupProperty
{
public:
    using Seconds = std::chrono::duration<double>;
    using ChannelList = ListProperty<SimpleProperty<std::string>>;
    using TimeList = ListProperty<NumericProperty<Seconds>>;
    using RIProperty = NumericProperty<RIType>;

    /// No source: a value that is missing cannot be computed (zv::LogicError).
    AcquisitionComputables();
    explicit AcquisitionComputables(const ComputablesSource* source);
    /// Deep copy of the stored children, "pending_frames", "available_channels" and "voxel_size"
    /// re-typed in place; stored values are trusted and not recomputed.
    AcquisitionComputables(const GroupProperty& group, const ComputablesSource* source);
    /// Deep copy under the other's lock, same source, own mutex.
    AcquisitionComputables(const AcquisitionComputables& other);
    AcquisitionComputables& operator=(const AcquisitionComputables& other);
    ~AcquisitionComputables() override;

    static const std::string& prop_key();

    ChannelList availableChannels() const;
    RIProperty globalRiMinimum() const;
    RIProperty globalRiMaximum() const;
    SimpleProperty<bool> hasRi() const;
    TimeList pendingFrames() const;
    /// Fails with zv::LogicError when the acquisition has no RI volume.
    Size3DProperty voxelSize() const;

    /// Empties the cache; the next request recomputes from the current frames.
    void clear();
    /// True when the record has a source to compute from.
    bool is_valid() const;

    std::shared_ptr<Property> clone() const override;

private:
    std::shared_ptr<const Property> cached(const std::string& key) const;
    const ComputablesSource& source() const;
    void insertIntoComputedCache(const std::shared_ptr<Property>& value) const;
    std::pair<RIProperty, RIProperty> computeGlobalRiRange() const;

    const ComputablesSource* m_source;
    // Guards the child list only; never held while the source's lock is taken.
    std::unique_ptr<std::mutex> m_mutex;
};

} // namespace zv::storage
