#pragma once

// The working part of the motorised stage: its serial device, its state, and the planner that
// turns an absolute move into parts sent one at a time (lift z to a safe height, travel x and y
// diagonally then straight, optionally overshoot and come back with the backlash compensation
// suspended meanwhile, lower z). The next part is sent when the controller reports the final
// position of the previous one. It also runs the queue of homing steps and gives the serial
// device its initialise handler.
//
// Threads: lives on the device thread (the thread it was built on), where the moves are asked
// and the homing steps run. onFinalPosition and onPosition run on the serial worker. The
// position, the parts and the planned end point are guarded by one mutex, so that position may be
// read from any thread.

#include <hardware/DeviceEvents.h>
#include <hardware/serial/SerialDevice.h>
#include <hardware/stage/StageConfiguration.h>

#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/Position.h>

#include <QMetaObject>
#include <QObject>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zv::devices {

class PriorStageSerial;

/// One controller move of a planned movement.
struct MovementPart
{
    enum Kind
    {
        XYMove = 0,
        ZMove = 1,
        BacklashOff = 2,
        BacklashOn = 3,
    };

    Position position;
    int kind = XYMove;
    /// Sent even while the device is not ready (homing).
    bool force = false;
};

class PriorStageImpl : public QObject
{
    Q_OBJECT
public:
    using Step = std::function<void()>;

    PriorStageImpl(std::unique_ptr<PriorStageSerial> serial, SerialDevice::LifecycleHandler configureHandler);
    ~PriorStageImpl() override;

    MotorisedStageDeviceEvents& events() { return m_events; }
    PriorStageSerial& serial() { return *m_serial; }

    /// One axis to coord (metres). Unrestricted sends it even when not ready and allows z above 0
    /// (homing only); otherwise z above 0 is refused and disconnects the device.
    void moveAxisAbsolute(Axis axis, double coord, bool unrestricted);
    /// The planner. safetyMargin in micrometres; NaN means x and y only.
    void safeMove(const Position& target, double safetyMargin, bool overshoot, bool force);
    void moveToPark(bool force);
    /// Sends the next part; false when there is none.
    bool executeNextPart();
    /// Runs the next homing step (a warning when there is none).
    void runNextConfigurationStep();
    /// Sends a move outside the planner (homing, relative moves) that ends at end; the planner
    /// waits for its final position before it sends parts of its own.
    void sendDirectMove(std::unique_ptr<SerialTransaction> movement, const Position& end, bool force);
    /// Moves by displacement ("GR"); a move that would end above zero on any axis is refused and
    /// disconnects the device.
    void moveRelative(const Position& displacement);
    /// The position the next planned movement starts from: the end of the last queued or sent
    /// part, or the current position when the stage stands still.
    Position planningStart() const;

    /// A position the controller reported while a movement may still run.
    void onPosition(const Position& position);
    /// The position that ends a movement (or part). Returns true when a further part was started,
    /// false when the movement is over.
    bool onFinalPosition(const Position& position);

    Position currentPosition() const;
    /// The parts still to send, front first.
    std::deque<MovementPart> movementParts() const;
    /// True from sending a part until its final position arrives.
    bool partInFlight() const;

    const std::string& serialNumber() const { return m_serialNumber; }
    CoordinateSystem coordinateSystem() const;
    void setCoordinateSystem(std::shared_ptr<CoordinateSystem> coordinateSystem);
    void setSection(double mmYMax, const std::array<AxisCurrents, 3>& axisCurrents);
    double mmYMax() const { return m_mmYMax; }
    const std::array<AxisCurrents, 3>& axisCurrents() const { return m_axisCurrents; }

    bool limitsProcedure() const { return m_limitsProcedure; }
    void clearLimitsProcedure() { m_limitsProcedure = false; }
    bool backlashEnabled() const { return m_backlashEnabled; }
    void clearBacklashEnabled() { m_backlashEnabled = false; }

    /// Replaces the homing steps and relays the serial device's disconnected signal (the configure
    /// handler's set-up), then runs the first step.
    void startConfiguration(std::deque<Step> steps);

private:
    SerialDevice::Action initialiseHandler();
    /// Closes the port after a refused request and lets the life cycle reconnect.
    void disconnectRefused();
    /// Where the movement ends once every queued and sent part is done (caller holds the mutex).
    Position planningStartLocked() const;
    void appendLocked(const MovementPart& part);

    MotorisedStageDeviceEvents m_events;
    std::unique_ptr<PriorStageSerial> m_serial;
    std::string m_serialNumber;
    std::shared_ptr<const CoordinateSystem> m_coordinateSystem;
    std::array<AxisCurrents, 3> m_axisCurrents{};
    double m_mmYMax = 0;
    Position m_currentPosition;
    std::deque<MovementPart> m_movementParts;
    bool m_limitsProcedure = true;
    bool m_backlashEnabled = true;
    std::deque<Step> m_configurationSteps;
    /// A stop of the stage runs the next homing step (device thread only).
    bool m_stepsActive = false;
    QMetaObject::Connection m_disconnectionRelay;

    mutable std::mutex m_mutex;
    bool m_partInFlight = false;
    Position m_plannedEnd;
};

} // namespace zv::devices
