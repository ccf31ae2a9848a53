#pragma once

// The base of the operations that send the arm to one position, wait until it stands still and
// then do their work there: a fixed sub-machine "Initialising" -> "Moving" -> "Recording" ->
// "Finalising", or "FinalisingError" with the pending error on a lost device, an arm or work time-out,
// or a step that threw. The subclass does the work of each step through its implementation object.
//
// Threads: lives on the device thread with the top state machine; every step and timer runs there.

#include <devices/state/base/BaseDiscretePositionStateImpl.h>

#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

#include <functional>
#include <memory>

namespace zv::devices {
class HologramsAnalyser;
class ICalibrationHelper;
} // namespace zv::devices

namespace zv::devices::state {

class HardwareAbstraction;

class BaseDiscretePositionState : public zv::TraceableState
{
    Q_OBJECT
public:
    BaseDiscretePositionState(const QString& name, QState* parent);
    ~BaseDiscretePositionState() override;

    /// Builds the sub-machine on the device thread, when the calibration helper exists; a later
    /// helper (another configuration) replaces it while the state does not run.
    void setup(const std::shared_ptr<ICalibrationHelper>& calibrationHelper, HologramsAnalyser& analyser);
    /// Whether setup ran. Before, the state has no sub-machine: entered, it would never finish.
    bool isSetUp() const { return m_impl != nullptr; }

signals:
    /// The error the operation ended with, once per failed run.
    void errorSignal(const ZVError& error);

protected:
    BaseDiscretePositionStateImpl* pimpl() const { return m_impl; }
    HardwareAbstraction& hardware() const;

private:
    void move();
    void timedOut();
    /// Runs one step; an exception ends the operation with UnexpectedDeviceError and its text.
    void guarded(const char* step, const std::function<void()>& work);

    virtual BaseDiscretePositionStateImpl* makePimpl(const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                                     HologramsAnalyser& analyser) = 0;
    virtual void initialise() = 0;
    virtual void startRecording() = 0;
    virtual void finalise() = 0;
    virtual void finaliseWithError() = 0;

    BaseDiscretePositionStateImpl* m_impl = nullptr;
    QMetaObject::Connection m_hardwareLost;
};

} // namespace zv::devices::state
