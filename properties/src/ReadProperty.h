#pragma once

#include "properties/Property.h"

#include <memory>

namespace zv {

/// Builds the property of the class that the stored "type" names. Any std::out_of_range met on
/// the way (unknown type, a failed lookup while reading) becomes the ValidationError
/// "Property can't be deserialized: invalid data.".
std::shared_ptr<Property> readProperty(const SerializationReader& reader);

} // namespace zv
