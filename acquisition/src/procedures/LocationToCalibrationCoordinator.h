#pragma once

// Which calibration each location of a run was calibrated with, how well, and how its focus
// went; and which calibration to start from at a location: its own when it has one, otherwise
// the last one made. Locations are keyed by Location::quickID. Owned by one running procedure
// and used on its thread only; no lock.

#include <devices/support/CalibId.h>

#include <definitions/acquisition/Quality.h>
#include <definitions/stage/Location.h>

#include <memory>

namespace zv::acquisition {

class LocationToCalibrationCoordinator
{
public:
    struct Match
    {
        int id;                     // -1 when no calibration is known
        bool exact;                 // recorded for this very location
        CalibrationQuality quality; // Bad when not exact
        FocusQuality focusQuality;  // Unknown when not exact
    };

    LocationToCalibrationCoordinator();
    ~LocationToCalibrationCoordinator();
    LocationToCalibrationCoordinator(const LocationToCalibrationCoordinator&) = delete;
    LocationToCalibrationCoordinator& operator=(const LocationToCalibrationCoordinator&) = delete;

    Match getCalibrationId(const Location& location) const;
    /// Records the calibration (an id of -1 for one given up) and forgets the location's focus
    /// outcome; a valid id becomes the last calibration.
    void setCalibrated(const Location& location, devices::calibration::CalibId id, CalibrationQuality quality);
    /// std::out_of_range for a location never given to setCalibrated.
    void setFocusInfo(const Location& location, FocusQuality quality);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zv::acquisition
