#pragma once

// A motorised stage without hardware, for the tests of the layers above the stage device: plain
// fields a test sets and reads. A move ends at once, on the caller's thread: translationStarted,
// the new position, then movementStopped. It obeys the stage device's contract (the conformance
// suite runs it beside the stage on the emulated controller): a move while not ready throws
// Disconnection (module Stage) and changes nothing; a target above zero (a relative move ending
// above zero, a z above zero) is refused with the disconnected signal.
//
// Threads: called on one thread; position and coordinateSystem may be read from any thread.

#include <hardware/stage/IMotorisedStageDevice.h>

#include <mutex>
#include <string>
#include <vector>

namespace zv::devices::testing {

class StageStub : public IMotorisedStageDevice
{
public:
    struct Call
    {
        std::string operation;
        Position argument;
        double margin = 0; // metres, safeMoveAbsolute only
    };

    /// Whether the stage takes moves.
    bool ready = true;
    /// Every operation called, in order.
    std::vector<Call> calls;
    bool limitsSkipped = false;
    bool backlashDisabled = false;
    StageConfiguration configuration;

    bool isReady() const override { return ready; }
    MotorisedStageDeviceEvents* events() override { return &m_events; }
    void setConfiguration(const StageConfiguration& configuration) override;
    void disableBacklash() override;
    void moveToPark() override;
    void moveAxisAbsolute(Axis axis, const Distance& coord) override;
    void moveXYAbsolute(const Position& target) override;
    void moveAbsolute(const Position& target) override;
    void safeMoveAbsolute(const Position& target, const Distance& zSafetyMargin) override;
    CoordinateSystem coordinateSystem() const override;
    Position position() const override;
    void retrievePosition(bool final) override;
    void skipLimits() override;
    void moveRelative(const Position& displacement) override;
    void moveAxisRelative(Axis axis, const Distance& distance) override;

    /// Places the stage (no signal).
    void setPosition(const Position& position);

private:
    /// Records the call; false (and nothing moves) when the target lies above zero.
    bool moveTo(const std::string& operation, const Position& argument, const Position& end, double margin = 0);

    mutable std::mutex m_mutex;
    Position m_position;
    CoordinateSystem m_coordinateSystem;
    MotorisedStageDeviceEvents m_events;
};

} // namespace zv::devices::testing
