#pragma once

// The optical-path motor as the microscope layer sees it, in motor steps without the origin.
//
// Threads: called from the microscope layer's device thread.

#include <hardware/control/ControlCommands.h>

#include <vector>

namespace zv::devices {

class IControlOpd
{
public:
    virtual ~IControlOpd() = default;

    virtual int position() = 0;
    virtual bool isStopped() = 0;
    virtual bool hasOrigin() = 0;
    virtual int origin() = 0;
    virtual void setOrigin(int steps) = 0;
    /// Sorted by arm position and sent; the motor then moves to the look-up entry that the
    /// arm's position selects.
    virtual void setTrajectory(const std::vector<OpdTrajectoryPoint>& trajectory) = 0;
    virtual void clearTrajectory() = 0;
    virtual void setLut(const std::vector<OpdPosition>& lut) = 0;
    virtual void clearLut() = 0;
    /// Above the limit only logs a warning.
    virtual void moveTo(int steps) = 0;
    virtual void moveToWithMirrors(int steps) = 0;
    virtual void moveToPositionAndWait(const OpdPosition& position) = 0;
    virtual void moveToWithMirrorsAndWait(int steps) = 0;
    /// True when the unit reported the motor stopped within 3 s; false on timeout or when the
    /// device stopped being ready.
    virtual bool waitForStopped() = 0;
};

} // namespace zv::devices
