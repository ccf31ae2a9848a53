#pragma once

// The record that travels with every frame: when and where it was taken. Records are property
// groups named "annotations" without data members of their own: all their state is the ordered
// children list, and every value is a child looked up by its key. The key sets, the child order
// and the reading rules are a stored format: archives of every release hold these records.

#include <definitions/FrameIdentifier.h>
#include <definitions/stage/Location.h>

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <chrono>
#include <memory>
#include <string>

namespace zv::annotations {

using DurationProperty = NumericProperty<std::chrono::duration<double>>;
using IntProperty = NumericProperty<int>;
using FloatProperty = NumericProperty<double>;
using RIProperty = NumericProperty<RIType>;
using StringProperty = SimpleProperty<std::string>;
using BoolProperty = SimpleProperty<bool>;

/// The base record. Children, always the first four of every record, in order: "timepoint",
/// "location", "gridscan_index" (-1 to 1024), "cycle_number" (-1 up). Extra children follow in
/// their order, then, for a record read from a stored group, the group's children that the record
/// does not know (shared with the group, not copied). Each key is held once: the first child of a
/// key wins, so an extra child cannot replace a base child.
///
/// Copies and clones are deep. Accessors return the child inside the record; a missing child
/// throws std::out_of_range ("<key> not found"), a child of another class std::bad_cast.
/// Not thread-safe: a record is handed between threads by copy or clone.
class Annotations : public GroupProperty
{
public:
    using Seconds = std::chrono::duration<double>;

    /// 0 s, the default location (well 2147483647/2147483647, no offset, number 0), -1, -1.
    Annotations();
    /// The given time point with the default location, -1 and -1.
    explicit Annotations(Seconds timepoint, const Children& extraChildren = {});
    Annotations(Seconds timepoint, const Location& location, int gridscanIndex, int cycleNumber,
                const Children& extraChildren = {});
    /// Reads a stored record of any name. "timepoint" and "location" are required; a missing
    /// "gridscan_index" or "cycle_number" (records of older releases) reads as -1. The base
    /// children are rebuilt with this record's limits, so stored values outside them are refused.
    explicit Annotations(const GroupProperty& group, const Children& extraChildren = {});
    Annotations(const Annotations& other);
    ~Annotations() override;

    /// The children become deep copies of all of the other record's children, whatever its class.
    virtual Annotations& operator=(const Annotations& other);

    static const std::string& annotations_prop_key();

    DurationProperty& timepoint();
    const DurationProperty& timepoint() const;
    Location& location();
    const Location& location() const;
    IntProperty& gridscanIndex();
    const IntProperty& gridscanIndex() const;
    IntProperty& cycleNumber();
    const IntProperty& cycleNumber() const;

    FrameIdentifier getFrameIdentifier() const;

    std::shared_ptr<Property> clone() const override;

protected:
    /// The child of that key as T (std::out_of_range / std::bad_cast as for every accessor).
    template <typename T>
    T& child(const std::string& key)
    {
        return dynamic_cast<T&>(*at(key));
    }
    template <typename T>
    const T& child(const std::string& key) const
    {
        return dynamic_cast<const T&>(*at(key));
    }

    /// Appends child last; a child of the same key that the record already holds is dropped
    /// first, so that a record made from a record of its own kind still holds each key once.
    void appendLast(const std::shared_ptr<Property>& newChild);
};

} // namespace zv::annotations
