#pragma once

// The events a protocol reports in "events.json": a property document whose root group holds
// one group per event (names free), each with "occurrence", "text", "location" (quick id),
// "population", "timestamp" (seconds, NaN for none) and "color".

#include <record_store/EventEntry.h>
#include <record_store/Ids.h>

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace zv::kelvo_analytics::protocols {

/// One event: a group of exactly the six children, copied from the group it is built from.
class Event : public GroupProperty
{
public:
    using Seconds = std::chrono::duration<double>;

    /// Takes the group's names and a fresh copy of each child, looked up by name: zv::ValidationError
    /// "<child> not found in property <group>" for a missing one, "<child> in property <group>
    /// doesn't match expected type: <cause>" for one of another type.
    explicit Event(const GroupProperty& group);
    Event(const Event& other);
    Event& operator=(const Event& other);
    ~Event() override;

    const NumericProperty<int>& occurrence() const;
    const SimpleProperty<std::string>& text() const;
    /// The location's quick id.
    const NumericProperty<int>& location() const;
    const NumericProperty<int>& population() const;
    const NumericProperty<Seconds>& timestamp() const;
    const SimpleProperty<std::string>& color() const;

    std::shared_ptr<Property> clone() const override;
};

/// Location quick id to the location's row id in the .seg file.
using LocationIdsByQuickId = std::map<std::int32_t, storage::LocationId>;

/// The events of path/"events.json"'s kind in file order. A missing file gives none (logged at info
/// level, "No events file to parse"); anything else that is wrong throws and nothing partial is
/// returned: malformed JSON, a root that is no group (std::bad_cast), a child that is no group
/// (zv::ValidationError "Couldn't convert <root>"), the Event errors above, and a location quick
/// id that is not in the map (std::out_of_range "invalid map<K, T> key"). A NaN time stamp gives
/// an entry without timing (and without colour).
std::vector<storage::EventEntry> parseEventResults(const boost::filesystem::path& path, storage::ResultId result,
                                                   const LocationIdsByQuickId& locationIdsByQuickId);

} // namespace zv::kelvo_analytics::protocols
