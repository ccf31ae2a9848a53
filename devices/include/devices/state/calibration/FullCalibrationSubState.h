#pragma once

// The base of every step of the full calibration and of the calibrated check: the step's work runs
// when the state is entered; a step that is done moves on through finished(). Whatever a step
// throws parks the instrument and leaves through finishedWithError(): a lost device as the matching
// connection error, a calibration error as a copy of itself, any other exception wrapped as a
// QException with its text, so that the owner always reaches its outcome.
// Lives on the device thread; the abort flag and the calibration future it reads are shared with
// other threads.

#include <zvtools/TState.h>

#include <QException>

#include <memory>

class QAbstractState;
template <typename T>
class QFutureInterface;

namespace zv {
struct Configuration;
}

namespace zv::devices {
class ICalibrationHelper;
class ICameraDevice;
class IZVControlDevice;
} // namespace zv::devices

namespace zv::devices::state::calibstate {

class FullCalibrationSubState : public zv::TraceableState
{
    Q_OBJECT
public:
    FullCalibrationSubState(const QString& name, QState* parent);
    ~FullCalibrationSubState() override;

    /// Keeps the helper and adds the transitions on finished() to next and, when error is given, on
    /// finishedWithError() to error. A null next state throws zv::RuntimeError "Undefined next state".
    /// Each call adds the two transitions again.
    virtual void setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper, QAbstractState* error);

    /// The step's work: true when done; false when the step emits finished() or
    /// finishedWithError() itself later.
    virtual bool runProcedure() = 0;

signals:
    void finished();
    void finishedWithError(std::shared_ptr<QException> error);

protected:
    std::shared_ptr<ICalibrationHelper> helper() const { return m_helper; }
    /// The helper's devices and configuration; the devices may be null.
    ICameraDevice* camera() const;
    IZVControlDevice* control() const;
    const zv::Configuration& config() const;
    /// True when the helper's abort flag is set or the calibration future is cancelled.
    bool abortRequested() const;
    /// Sets the progress value of the calibration future.
    void setProgress(int value);

private:
    void onEntered();
    /// Stops what a step may have left moving or shining: arm parked, laser off, grabbing stopped.
    /// Never throws.
    void parkHardware();
    void fail(const std::shared_ptr<QException>& error);

    std::shared_ptr<ICalibrationHelper> m_helper;
};

} // namespace zv::devices::state::calibstate
