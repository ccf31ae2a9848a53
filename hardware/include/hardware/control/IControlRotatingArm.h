#pragma once

// The rotating illumination arm as the microscope layer sees it. Positions are in motor steps
// ("ticks" make one full turn). Operations queue one command and return; only the parked waits
// block.
//
// Threads: called from the microscope layer's device thread.

#include <chrono>
#include <cstdint>

namespace zv::devices {

class IControlRotatingArm
{
public:
    virtual ~IControlRotatingArm() = default;

    /// Throws std::runtime_error for a target above "ticks"; a move to where the arm is parked
    /// sends nothing and reports the arm stopped at once.
    virtual void moveTo(std::uint64_t target) = 0;
    /// moveTo((offset + "parkPos") modulo "ticks"); 0 parks the arm.
    virtual void moveRelativeToPark(int offset) = 0;
    /// Free rotation at speed × "speedMult"; 0 stops it.
    virtual void rotate(double speed) = 0;
    /// 0 (with a warning) until a full-turn position was set.
    virtual std::int64_t fullTurnPosition() = 0;
    virtual void setFullTurnPosition(std::uint64_t position) = 0;
    /// True once after one or more full turns were reported.
    virtual bool takeFullTurn() = 0;
    virtual std::int64_t preparationPosition() = 0;
    virtual void setPreparationPosition(std::uint64_t position) = 0;
    /// 200 steps before the full turn.
    virtual void resetPreparationPosition() = 0;
    virtual void moveToPreparationPosition(bool wait) = 0;
    /// moveTo, then waitParked for 2 s; true when the arm reported itself parked.
    virtual bool moveToAndWait(std::uint64_t target) = 0;
    /// True when the arm reported itself parked; false when the device stopped being ready or
    /// the timeout passed (the arm is then taken to stand at its target). Throws
    /// std::runtime_error when the arm's state is unknown (it turns freely).
    virtual bool waitParked(std::chrono::seconds timeout) = 0;
    virtual std::int64_t ticks() = 0;
    virtual std::chrono::milliseconds armToPositionTimeout() = 0;
    /// 1500 / speed ms; speed must be above 0.
    virtual std::chrono::milliseconds fullTurnTimeout(float speed) = 0;
};

} // namespace zv::devices
