/*
 * Wraps a list property of Location objects whose key falls back to "locations" when no name is
 * given, with the shorter constructors delegating to the one that takes a vector and a name.
 */
#include "definitions/stage/LocationList.h"

namespace zv {

namespace {

const std::string LOCATIONS_KEY = "locations";

} // namespace

LocationList::LocationList() : LocationList(std::vector<Location>(), std::string()) {}

LocationList::LocationList(const Location& location) : LocationList(std::vector<Location>{location}, std::string()) {}

LocationList::LocationList(const std::vector<Location>& locations, const std::string& name)
    : ListProperty<Location>(locations, name.empty() ? LOCATIONS_KEY : name, std::string())
{
    // Clears whatever display name the base constructor may have set for the list.
    setDisplayName(std::string());
}

LocationList::LocationList(const GroupProperty& group) : ListProperty<Location>(group) {}

LocationList::LocationList(const LocationList& other) = default;

LocationList& LocationList::operator=(const LocationList& other)
{
    ListProperty<Location>::operator=(other);
    return *this;
}

LocationList::~LocationList() = default;

const std::string& LocationList::prop_key()
{
    return LOCATIONS_KEY;
}

std::shared_ptr<Property> LocationList::clone() const
{
    // Copying as LocationList keeps the concrete type for callers that hold only a Property.
    return std::make_shared<LocationList>(*this);
}

} // namespace zv
