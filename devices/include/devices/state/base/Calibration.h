#pragma once

// Base of the calibration procedure states: which calibration a procedure works on, whether it
// still needs a new identifier, the signals through which it reports its start, its outcome or its
// failure, and the two set-up operations the top machine calls on it. A new procedure asks for a
// new identifier (-1, not fixed); the microscope hands it the identifier to work on before a run,
// and the identifier and its flag then survive between runs.
// Lives on the device thread with the rest of the top state machine.

// moc cannot parse the standard library's concepts that the identifier's comparison pulls in;
// it needs the name only.
#ifndef Q_MOC_RUN
#include <devices/support/CalibId.h>
#else
namespace zv::devices::calibration {
class CalibId;
}
#endif

#include <definitions/acquisition/Quality.h>
#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

#include <memory>

namespace zv::devices {
class ICalibrationHelper;
class Morvane_P;
} // namespace zv::devices

namespace zv::devices::state {

class Calibration : public zv::TraceableState
{
    Q_OBJECT
public:
    Calibration(const QString& name, QState* parent);
    ~Calibration() override;

    /// Builds the procedure's states and its connections to the device-thread object.
    virtual void setup(Morvane_P& p) = 0;
    /// Builds the sub-states that work through the calibration helper.
    virtual void setupSubStates(const std::shared_ptr<ICalibrationHelper>& helper) = 0;

    /// Stores the identifier to work on; fixed false keeps the procedure asking for a new one.
    void setCurrentCalibId(const calibration::CalibId& calibId, bool fixed);

    const calibration::CalibId& currentCalibId() const { return m_currentCalibId; }
    /// True while the identifier held is not the one to use.
    bool requestsNewId() const { return !m_currentCalibFlag; }
    /// Whether the identifier held is the one to use.
    bool currentCalibFlag() const { return m_currentCalibFlag; }

signals:
    void startCalibration(zv::devices::calibration::CalibId calibId);
    void calibrationFinished(zv::devices::calibration::CalibId calibId, zv::CalibrationQuality quality);
    void calibrationAborted();
    void calibrationError(bool connectionLost, const ZVError& error);
    /// The procedure needs a white-light image from the microscope.
    void askForWhiteLight();

private:
    calibration::CalibId m_currentCalibId{-1};
    bool m_currentCalibFlag = false;
};

} // namespace zv::devices::state
