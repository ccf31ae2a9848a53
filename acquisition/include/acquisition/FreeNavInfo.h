#pragma once

// What free navigation remembers of a spot the user visited: the stage height at which it is
// imaged and its place on the half-field-of-view grid around the well centre.

#include <properties/Quantity.h>

namespace zv::acquisition {

struct FreeNavInfo
{
    /// Grid indexes 0 and 0.
    explicit FreeNavInfo(const Distance& zFocus) : zFocus(zFocus) {}

    bool operator==(const FreeNavInfo& other) const
    {
        return zFocus.count() == other.zFocus.count() && gridIndexX == other.gridIndexX
               && gridIndexY == other.gridIndexY;
    }

    Distance zFocus; // absolute stage height, metres
    int gridIndexX = 0;
    int gridIndexY = 0;
};

} // namespace zv::acquisition
