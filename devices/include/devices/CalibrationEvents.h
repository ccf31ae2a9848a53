#pragma once

// The outcome signals of the calibration procedures, carried apart from the microscope object so
// that callers can follow calibrations without the facade. Has no parent and stays on the thread
// that built the microscope; the facade emits the first five from the device thread (receivers on
// other threads get them queued), the microscope implementation the two check results.

// moc cannot parse the standard library's concepts that the identifier's comparison pulls in;
// it needs the name only.
#ifndef Q_MOC_RUN
#include <devices/support/CalibId.h>
#else
namespace zv::devices::calibration {
class CalibId;
}
#endif

#include <devices/state/calibration/CalibCheckResult.h>

#include <definitions/acquisition/Quality.h>
#include <zvtools/ZVError.h>

#include <QObject>

namespace zv::devices {

class CalibrationEvents : public QObject
{
    Q_OBJECT
public:
    CalibrationEvents();
    ~CalibrationEvents() override;

signals:
    void calibrated(zv::devices::calibration::CalibId id, zv::CalibrationQuality quality);
    void calibrationError(const ZVError& error);
    void badCalibration();
    void calibrationAborted();
    void unrecoverableBadCalibration();
    void preCheckResult(const zv::devices::CalibCheckResult& result);
    void postCheckResult(const zv::devices::CalibCheckResult& result);
};

} // namespace zv::devices
