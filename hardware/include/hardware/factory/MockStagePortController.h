#pragma once

// The emulated stage's motion, shared between the stage emulator behind an emulated serial port and
// the code that installed it. The stage travels at a fixed speed towards a target, axis by axis in
// step, and never past zero (the working range lies at or below zero on every axis); or it moves
// at speed along a vector without limits. Time comes from a steady-clock function so that tests
// drive the motion without sleeping.
//
// Threads: every operation may be called from any thread. The emulator drives the controller on
// the serial device's sending thread while tests and the emulation set-up read it on theirs; a
// small lock guards the motion state. update and closeEnough run under that lock: an override
// must not call the public operations.

#include <hardware/serial/MockSerialPortController.h>

#include <definitions/stage/Position.h>
#include <properties/Quantity.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <ratio>

namespace zv::devices {

class MockStagePortController : public MockSerialPortController
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    /// A speed in millimetres per second, given as a millimetre quantity.
    using Speed = Quantity<_distance, double, std::milli>;

    /// Idle at the origin; clock defaults to the steady clock.
    MockStagePortController(const Speed& speed, std::chrono::milliseconds commandLag, Clock clock = {});
    MockStagePortController(const MockStagePortController& other);
    MockStagePortController& operator=(const MockStagePortController&) = delete;
    ~MockStagePortController() override;

    /// Travels towards target.
    virtual void startMovement(const Position& target);
    /// Moves along velocity (scaled by the speed) without limits; the zero vector stops.
    virtual void setMoveAtSpeed(const Position& velocity);
    /// Stops where the stage is; the target becomes the current position.
    virtual void stopMovement();
    virtual bool isMoving();
    virtual Position currentPosition();
    /// The zero position while moving at speed.
    virtual Position targetPosition();
    /// How long the emulated controller takes to answer a command.
    virtual std::chrono::milliseconds commandLag();

protected:
    /// Advances the motion to the clock's present time.
    virtual void update();
    /// Every axis agrees within 1e-9 m, or lies at or above zero in both positions.
    virtual bool closeEnough() const;

private:
    enum class Motion
    {
        Idle = 0,
        ToTarget = 1,
        AtSpeed = 2,
    };

    void step(double elapsedMs);

    mutable std::mutex m_mutex;
    Clock m_clock;
    Motion m_motion = Motion::Idle;
    Position m_current;
    Position m_target;
    Position m_velocity;
    std::chrono::steady_clock::time_point m_lastUpdate{};
    std::chrono::milliseconds m_commandLag;
    double m_speedMmPerSecond;
};

} // namespace zv::devices
