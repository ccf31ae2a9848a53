#pragma once

#include "definitions/stage/Location.h"

#include <properties/ListProperty.h>

#include <memory>
#include <string>
#include <vector>

namespace zv {

/// An ordered list of locations, named "locations" unless built with another name.
class LocationList : public ListProperty<Location>
{
public:
    LocationList();
    explicit LocationList(const Location& location);
    /// Clones of the locations, in order; an empty name gives "locations".
    explicit LocationList(const std::vector<Location>& locations, const std::string& name = std::string());
    /// Every child is read as a Location; the group's names are taken over.
    explicit LocationList(const GroupProperty& group);
    LocationList(const LocationList& other);
    LocationList& operator=(const LocationList& other);
    ~LocationList() override;

    static const std::string& prop_key();

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
