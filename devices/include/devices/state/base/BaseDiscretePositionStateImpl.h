#pragma once

// The working part of an operation that does its work with the arm standing at one position: the
// calibration helper it works through, the timer that waits for the arm, the timer that bounds the
// work, and the error the operation ends with. A discrete-position state creates it (one subclass
// per operation) and owns it as a child; it lives on the device thread with its state.

#include <devices/utils/IterativeTimer.h>

#include <zvtools/ZVError.h>

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

namespace zv::devices {
class ICalibrationHelper;
}

namespace zv::devices::state {

class BaseDiscretePositionStateImpl : public QObject
{
    Q_OBJECT
public:
    BaseDiscretePositionStateImpl(std::shared_ptr<ICalibrationHelper> calibrationHelper, QObject* parent);
    ~BaseDiscretePositionStateImpl() override;

    ICalibrationHelper& calibrationHelper() const { return *m_calibrationHelper; }
    IterativeTimer& positioningTimer() { return m_positioningTimer; }
    QTimer& recordingTimer() { return m_recordingTimer; }

    /// The error the operation ends with; empty when none is pending.
    const std::optional<ZVError>& error() const { return m_error; }
    void setError(const ZVError& error) { m_error = error; }
    void clearError() { m_error.reset(); }

signals:
    void skip();
    void moveToPosition();
    void doneRecording();
    void timeout();
    /// A step threw: the pending error holds what it said, and the operation ends with it.
    void failed();

private:
    std::shared_ptr<ICalibrationHelper> m_calibrationHelper;
    IterativeTimer m_positioningTimer;
    QTimer m_recordingTimer;
    std::optional<ZVError> m_error;
};

} // namespace zv::devices::state
