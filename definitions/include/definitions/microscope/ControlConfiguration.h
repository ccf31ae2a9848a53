#pragma once

#include <zvmath/Interpolate2D.h>

#include <map>

namespace zv {

/// Arm and optical-path motor parameters of the control unit.
struct ControlConfiguration
{
    double speedMult = 3355;
    int ticks = 3200; // steps of one full arm turn
    int parkPos = 200;
    int armToPositionTimeoutMs = 2000;
    int opdLimit = 650;
    int opdOrigin = 400;
    int opdMemsDampeningMs = 75;
    int opdLutFillMargin = 10;
    /// Optical-path motor step to mirror pair, one table per auxiliary mirror (1, 2 and 3 in use).
    std::map<int, Interpolate2D> linopd;
};

} // namespace zv
