#pragma once

#include "definitions/stage/Position.h"
#include "definitions/stage/WellAddress.h"

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>

#include <memory>
#include <string>

namespace zv {

/// One imaging place: its well, its offset from the well's centre and its number (0 to 999)
/// among the places of the same well. Callers name it "location" / "Location".
class Location : public GroupProperty
{
public:
    Location(const WellAddress& well, const Position& centerOffset, int numberWithinWell, const std::string& name,
             const std::string& displayName);
    /// Reads "numberWithinWell", "position" and "well"; the group's names are taken over.
    explicit Location(const GroupProperty& group);
    Location(const Location& other);
    /// Takes copies of the other's well, position and number only; this record keeps its names.
    Location& operator=(const Location& other);
    ~Location() override;

    static const std::string& prop_key();

    WellAddress& well();
    const WellAddress& well() const;
    Position& centerOffset();
    const Position& centerOffset() const;
    NumericProperty<int>& numberWithinWell();
    const NumericProperty<int>& numberWithinWell() const;

    /// x * 100000 + y * 1000 + n as a 32-bit key; unique while y < 100.
    int quickID() const;
    /// Well x, well y, number, then offset X, Y, Z; an unordered (NaN) offset makes neither less.
    bool operator<(const Location& other) const;

    /// "[#<n> of well <name> at pos <x>,<y>,<z>] um", offsets in micrometres.
    std::string str() const override;
    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
