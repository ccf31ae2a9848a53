#pragma once

// Base of the calibration procedure states: the signals through which a procedure reports its
// start, its outcome or its failure, and the calibration it runs for next. Lives on the device
// thread with the rest of the top state machine.

// moc cannot parse the standard library's concepts that the identifier's comparison pulls in;
// it needs the name only.
#ifndef Q_MOC_RUN
#include <devices/impls/CalibId.h>
#else
namespace zv::devices::calibration {
class CalibId;
}
#endif

#include <definitions/acquisition/Quality.h>
#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

namespace zv::devices::state {

class Calibration : public zv::TraceableState
{
    Q_OBJECT
public:
    Calibration(const QString& name, QState* parent);
    ~Calibration() override;

    /// Stores the identifier and the flag for the next run.
    void setCurrentCalibId(const calibration::CalibId& calibId, bool flag);

    const calibration::CalibId& currentCalibId() const { return m_currentCalibId; }
    bool currentCalibFlag() const { return m_currentCalibFlag; }

signals:
    void startCalibration(zv::devices::calibration::CalibId calibId);
    void calibrationFinished(zv::devices::calibration::CalibId calibId, zv::CalibrationQuality quality);
    void calibrationAborted();
    void calibrationError(bool connectionLost, const ZVError& error);

private:
    calibration::CalibId m_currentCalibId;
    bool m_currentCalibFlag = false;
};

} // namespace zv::devices::state
