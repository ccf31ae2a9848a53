#pragma once

// The motorised stage as the microscope layer sees it. Positions are in metres; the working range
// lies at or below zero on every axis (zero is where homing puts the limit switches).
//
// Threads: the moves and commands are called on the device thread (the thread the stage was
// built on, which runs an event loop); position and coordinateSystem may be read from any thread.
// The events object's translationStarted and movementStopped are emitted on the serial worker:
// receivers on other threads get them queued. A move on a stage that is not ready throws
// Disconnection (module Stage) and sends nothing.

#include <hardware/DeviceEvents.h>
#include <hardware/stage/StageConfiguration.h>

#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/Position.h>

class QThread;

namespace zv::devices {

class IMotorisedStageDevice
{
public:
    virtual ~IMotorisedStageDevice() = default;

    virtual bool isReady() const = 0;
    /// Signals: ready, disconnected, translationStarted, movementStopped (once per finished move).
    virtual MotorisedStageDeviceEvents* events() = 0;
    /// Takes the Y travel, the motor currents and (when present) the coordinate system, then lets
    /// the life cycle go on to the homing.
    virtual void setConfiguration(const StageConfiguration& configuration) = 0;
    /// The next homing leaves the backlash compensation off.
    virtual void disableBacklash() = 0;
    virtual void moveToPark() = 0;
    /// One axis; a z above zero is refused and disconnects the stage.
    virtual void moveAxisAbsolute(Axis axis, const Distance& coord) = 0;
    /// x and y only; z is never moved.
    virtual void moveXYAbsolute(const Position& target) = 0;
    /// Lifts z first when the target is higher, lowers it last when lower.
    virtual void moveAbsolute(const Position& target) = 0;
    /// As moveAbsolute with z lifted zSafetyMargin above both heights on the way (a negative margin
    /// counts as 0), overshooting x and y by 500 um and approaching the target backwards.
    virtual void safeMoveAbsolute(const Position& target, const Distance& zSafetyMargin) = 0;
    /// A copy of the coordinate system last configured (a default one before any).
    virtual CoordinateSystem coordinateSystem() const = 0;
    /// The last position the controller reported.
    virtual Position position() const = 0;
    /// Asks the controller for its position; final marks it as the end of a movement.
    virtual void retrievePosition(bool final) = 0;
    /// The next homing skips the limit switches.
    virtual void skipLimits() = 0;
    /// Moves by displacement; a move that would end above zero on any axis is refused and
    /// disconnects the stage.
    virtual void moveRelative(const Position& displacement) = 0;
    virtual void moveAxisRelative(Axis axis, const Distance& distance) = 0;
    /// Moves the device's own Qt objects (its events object, its serial device or binding) to
    /// thread, for an owner that built the device on one thread and drives it from another. Call it
    /// on the thread they live on, before the device is used from thread. Does nothing by default.
    virtual void moveToThread(QThread* thread) { (void)thread; }
};

} // namespace zv::devices
