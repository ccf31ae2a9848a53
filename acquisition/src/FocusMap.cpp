#include "acquisition/FocusMap.h"

namespace zv {

FocusMap::FocusMap(const std::map<int, FocusInfo>& perLocation, const std::map<WellAddress, FocusInfo>& perWell)
    : perLocation(perLocation), perWell(perWell)
{
}

FocusMap::FocusMap(const std::map<Location, FocusInfo>& perLocationFocus)
{
    for (const auto& [location, focus] : perLocationFocus) {
        perLocation.emplace(location.quickID(), focus);
        perWell.emplace(location.well(), focus);
    }
}

} // namespace zv
