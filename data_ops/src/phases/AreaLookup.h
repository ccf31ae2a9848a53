#pragma once

// The area a location of an experiment belongs to, for the names of exported files.

#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/Location.h>

#include <stdexcept>
#include <string>

namespace zv::data_ops {

/// The first area whose wells hold the location's well. A location outside every area is
/// std::out_of_range: the export names every file by its area.
inline const acquisition::ParametrizedArea& areaOf(const acquisition::ParametrizedAreaList& areas,
                                                   const Location& location)
{
    const auto found = areas.areaForLocation(location);
    if (found == areas.end())
        throw std::out_of_range("No area holds the well of location " + location.str());
    return *found;
}

} // namespace zv::data_ops
