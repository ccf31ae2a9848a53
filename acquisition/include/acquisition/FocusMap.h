#pragma once

#include <definitions/acquisition/FocusInfo.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellAddress.h>

#include <QMetaType>

#include <map>

namespace zv {

/// The focus known for the locations of a request: per location (keyed by Location::quickID)
/// and per well. A plain value.
struct FocusMap
{
    FocusMap() = default;
    FocusMap(const std::map<int, FocusInfo>& perLocation, const std::map<WellAddress, FocusInfo>& perWell);
    /// In the map's order, each focus goes under the location's quick id and under its well,
    /// each only when that key is still free: the first location of a number or of a well wins.
    explicit FocusMap(const std::map<Location, FocusInfo>& perLocationFocus);

    std::map<int, FocusInfo> perLocation;
    std::map<WellAddress, FocusInfo> perWell;
};

} // namespace zv

Q_DECLARE_METATYPE(zv::FocusMap)
