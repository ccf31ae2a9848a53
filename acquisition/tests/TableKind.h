#pragma once

// An acquisition kind for the procedure tests: it builds its main and stop lists from tables of
// steps. The device steps stand in for the instrument actions: each emits the request the
// instrument would get (a calibration, a hologram set, a move to the next location, which it
// also makes the current one), and the microscope's answers are handed in through deliver and
// raise, guarded as the runner's device handlers are.

#include "procedures/ZVAcquisition_P.h"

#include <acquisition/FocusMap.h>
#include <acquisition/procedures/AcquisitionAction.h>
#include <acquisition/procedures/ZVAcquisition.h>

#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>

#include <QMetaMethod>
#include <QSignalSpy>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::procedure::test {

struct Step
{
    enum Kind
    {
        TRY,
        CATCH,
        CATCH_THEN_WAIT, // CatchActionThenDo owning WaitForEventAction(event)
        CLEAR,
        WAIT,
        WAIT_FOREVER,
        SEND, // SendEventAfterDelayAction(event, seconds)
        CODE, // CodeExecutionAction running code
        FINISHED,
        CALIBRATE, // stands in for the calibration request: requestCalibration
        SHOT,      // stands in for the location shot: requestHologramsSet
        MOVE,      // stands in for the move to the next location: requestMoveToLocation
    };

    Kind kind;
    AcquisitionEvent event = AcquisitionEvent::STARTING;
    AcquisitionError error = AcquisitionError::INVALID_CALIBRATION;
    double seconds = 0.0;
    std::function<void()> code = {};
};

inline Step tryFor(AcquisitionError error)
{
    return {Step::TRY, AcquisitionEvent::STARTING, error};
}
inline Step catchFor(AcquisitionError error)
{
    return {Step::CATCH, AcquisitionEvent::STARTING, error};
}
inline Step catchThenWait(AcquisitionError error, AcquisitionEvent event)
{
    return {Step::CATCH_THEN_WAIT, event, error};
}
inline Step waitFor(AcquisitionEvent event)
{
    return {Step::WAIT, event};
}
inline Step sendAfter(AcquisitionEvent event, double seconds)
{
    return {Step::SEND, event, AcquisitionError::INVALID_CALIBRATION, seconds};
}
inline Step code(std::function<void()> body)
{
    return {Step::CODE, AcquisitionEvent::STARTING, AcquisitionError::INVALID_CALIBRATION, 0.0, std::move(body)};
}
inline Step plain(Step::Kind kind)
{
    return {kind};
}

/// Four locations in the wells A1 to A4 (their centres) of the 96-well plate of 6 mm wells.
LocationList fourLocations();
/// One area over the wells A1 to A12, and the global area, which holds the default location.
ParametrizedAreaList rowArea();
/// The plate of those locations.
WellPlate plate96();
/// Every location at z = 100 um, and so is the default location of a runner.
FocusMap focusOf(const LocationList& locations);

class TableKind : public ZVAcquisition
{
public:
    /// Over fourLocations() and plate96() unless given.
    TableKind(const std::vector<Step>& program, const std::vector<Step>& stopProgram, int maxIterations = -1,
              const LocationList& locations = fourLocations(), const WellPlate& plate = plate96());

    ZVAcquisition_P& interpreter() { return *impl_; }
    /// An answer of the microscope, as a device handler hands it on.
    void deliver(AcquisitionEvent event);
    void raise(AcquisitionError error);

    /// Appended as built; the action is owned by the runner.
    void append(AcquisitionAction* action) { addAction(action); }
    void appendStop(AcquisitionAction* action) { addStopAction(action); }

private:
    AcquisitionAction* build(const Step& step);
};

/// Every signal of one object, each through its own QSignalSpy.
class SignalRecorder
{
public:
    explicit SignalRecorder(const QObject& object);

    /// The names of the signals emitted since the last call, each as often as it was, in
    /// alphabetical order (the order between different signals is not kept).
    std::vector<std::string> take();
    QSignalSpy& spy(const std::string& name);

private:
    std::map<std::string, std::unique_ptr<QSignalSpy>> m_spies;
};

/// Runs the event loop until condition holds or timeout passes; whether it holds.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace zv::acquisition::procedure::test
