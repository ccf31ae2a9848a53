#pragma once

// Turns the microscope's calibration results into calibration-quality records of the
// acquisition: each result is re-emitted with the location and cycle the acquisition is at, so
// that the archive can keep how well the instrument was calibrated per location and cycle. A
// calibration error and a skipped calibration count as BAD.
//
// Lives on the thread of the procedure that creates it; the calibration events come from the
// device thread through automatic (there queued) connections, so the location and cycle
// attached are those current when the event is handled.

#include <definitions/acquisition/Quality.h>
#include <definitions/stage/Location.h>

#include <QObject>

namespace zv::devices {
class CalibrationEvents;
namespace calibration {
class CalibId;
}
} // namespace zv::devices

namespace zv::acquisition {

class CalibrationQualityForwarder : public QObject
{
    Q_OBJECT
public:
    CalibrationQualityForwarder(const devices::CalibrationEvents& events, QObject* parent);
    ~CalibrationQualityForwarder() override;

    /// Until the first call, records carry a placeholder location (well 2147483647/2147483647)
    /// and cycle 0.
    void setCurrentLocationAndCycle(const Location& location, int cycle);
    /// A BAD record for the current location and cycle, as if a calibration had given it.
    void notifySkipping();

signals:
    void newCalibrationQuality(int cycleNumber, const zv::Location& loc, zv::CalibrationQuality qual);

private:
    void onCalibrated(devices::calibration::CalibId id, CalibrationQuality quality);
    void onCalibrationError();

    Location m_location;
    int m_cycle = 0;
};

} // namespace zv::acquisition
