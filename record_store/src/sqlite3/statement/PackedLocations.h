#pragma once

// The packed location lists of the user-group listing, read without regard to the process locale.

#include <definitions/stage/LocationList.h>

#include <string_view>

namespace zv::storage::statement {

/// The locations of a packed listing text: "id:x:y:ox:oy:n" per location, "|" between locations.
/// Numbers are read without regard to the process locale (leading blanks allowed, the rest of a
/// part after its number ignored). std::invalid_argument for a part without a number;
/// std::out_of_range for a number out of range (also for its integer field) or a location with
/// fewer than six parts; zv::ValidationError for numbers no location can have (a negative well,
/// a number within the well beyond 999).
LocationList locationsFromPackedText(std::string_view packed);

} // namespace zv::storage::statement
